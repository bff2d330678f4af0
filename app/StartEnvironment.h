// What the program's start sets up in its environment before anything else,
// so that a user's terminal stays quiet and a limit of the system does not
// end the program.
#pragma once

namespace djvp {

// The sound back end also asks a JACK server for its devices; when none runs,
// the JACK client library would fill the terminal with its attempts. It is
// told not to start a server and to keep its messages to itself.
void QuietSoundServers();

// A write past the limit on the size of the files the process may write
// (RLIMIT_FSIZE, `ulimit -f`) sends SIGXFSZ, which by default ends the
// process: a save of the program's own or of a library it calls would end
// it with its decks playing. The signal is taken and does nothing, so that
// such a write fails with EFBIG (the saves refuse before it; see the tag
// library's saves). A handler rather than SIG_IGN: the programs it starts
// get the default back, as an ignored signal would stay ignored in them.
void IgnoreFileSizeSignal();

// Qt keeps per-user runtime files in $XDG_RUNTIME_DIR; a session without one
// (a remote login, a plain virtual terminal) gets a private folder of the
// same kind instead of a warning on every start.
void EnsureRuntimeFolder();

}  // namespace djvp
