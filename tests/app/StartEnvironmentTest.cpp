// The program's start keeps the terminal quiet: no JACK client noise when the
// sound back end looks for devices without a JACK server. A write past the
// limit of file sizes fails instead of ending the program.
#include "TempDir.h"
#include "app/StartEnvironment.h"
#include "engine/Engine.h"

#include <QFileInfo>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

namespace {

// Runs f with the standard error stream going to a file; returns what f wrote.
template <typename F>
std::string StandardErrorOf(F f) {
  TempDir dir;
  const std::string path = dir.file("stderr.txt");
  std::fflush(stderr);
  const int saved = dup(2);
  FILE* out = std::fopen(path.c_str(), "w");
  dup2(fileno(out), 2);
  f();
  std::fflush(stderr);
  dup2(saved, 2);
  close(saved);
  std::fclose(out);
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

TEST(StartEnvironment, LookingForSoundDevicesPrintsNothing) {
  djvp::QuietSoundServers();
  const std::string printed = StandardErrorOf([] { engine::RescanDevices(); });
  EXPECT_EQ(printed.find("ack"), std::string::npos) << printed;         // JACK, jack
  EXPECT_EQ(printed.find("server"), std::string::npos) << printed;
}

TEST(StartEnvironment, ARuntimeFolderIsProvidedWhenTheSessionHasNone) {
  const QByteArray saved = qgetenv("XDG_RUNTIME_DIR");
  qunsetenv("XDG_RUNTIME_DIR");
  djvp::EnsureRuntimeFolder();
  const QString folder = qEnvironmentVariable("XDG_RUNTIME_DIR");
  EXPECT_FALSE(folder.isEmpty());
  EXPECT_TRUE(QFileInfo(folder).isDir());
  EXPECT_EQ(QFileInfo(folder).permissions() & (QFileDevice::ReadGroup | QFileDevice::ReadOther), 0);
  if (saved.isEmpty()) qunsetenv("XDG_RUNTIME_DIR"); else qputenv("XDG_RUNTIME_DIR", saved);
}

// In a child process, as the program starts: a write past a limit of 1000
// bytes on the files it may write fails with EFBIG (the child goes on and
// ends normally), and a program it starts has SIGXFSZ at its default again
// (not ignored, not caught: a handler does not pass an exec).
TEST(StartEnvironment, AWritePastTheFileSizeLimitFailsAndEndsNothing) {
  TempDir dir;
  const std::string path = dir.file("big.bin");
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    djvp::IgnoreFileSizeSignal();
    const rlimit limit{1000, RLIM_INFINITY};
    if (setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(2);
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    const std::string bytes(2000, 'x');
    const ssize_t first = write(fd, bytes.data(), bytes.size());  // up to the limit
    const ssize_t second = write(fd, bytes.data(), bytes.size());
    if (first != 1000 || second != -1 || errno != EFBIG) _exit(3);
    close(fd);
    dup2(fds[1], 1);
    execl("/bin/cat", "cat", "/proc/self/status", static_cast<char*>(nullptr));
    _exit(4);
  }
  close(fds[1]);
  std::string status;
  char buffer[4096];
  for (ssize_t n; (n = read(fds[0], buffer, sizeof buffer)) > 0;) status.append(buffer, static_cast<size_t>(n));
  close(fds[0]);
  int how = 0;
  ASSERT_EQ(waitpid(child, &how, 0), child);
  ASSERT_TRUE(WIFEXITED(how)) << "ended by signal " << (WIFSIGNALED(how) ? WTERMSIG(how) : 0);
  EXPECT_EQ(WEXITSTATUS(how), 0);
  // The started program's masks of ignored and caught signals.
  const auto mask = [&status](const std::string& field) {
    const size_t at = status.find(field + ":\t");
    return at == std::string::npos ? ~0ull : std::stoull(status.substr(at + field.size() + 2, 16), nullptr, 16);
  };
  const unsigned long long bit = 1ull << (SIGXFSZ - 1);
  EXPECT_EQ(mask("SigIgn") & bit, 0u) << status;
  EXPECT_EQ(mask("SigCgt") & bit, 0u) << status;
}

}  // namespace
