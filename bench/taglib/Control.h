// The tag library's control as a benchmark process creates it: the library
// registered in a class registry of this process's own (removed again once
// the control exists), then created by its ProgID.
#pragma once

#include "automation/Host.h"
#include "sonavex/Sonavex.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace benchsongs {

// False, with the reason printed, when the control could not be created.
inline bool CreateControl(const std::string& library, automation::DispatchPtr& c) {
  const std::string registry = (std::filesystem::temp_directory_path() /
                                ("djvp-bench-registry-" + std::to_string(getpid()) + ".ini"))
                                   .string();
  setenv("AUTOMATION_REGISTRY_FILE", registry.c_str(), 1);
  std::string error;
  const bool created = automation::RegisterLibrary(library, false, &error) == AUTO_S_OK &&
                       automation::CreateObject(SONAVEX_PROGID, c, &error) == AUTO_S_OK;
  std::filesystem::remove(registry);
  if (!created) std::fprintf(stderr, "the control could not be created: %s\n", error.c_str());
  return created;
}

}  // namespace benchsongs
