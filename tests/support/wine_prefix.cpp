// Making the wine prefix, mapping its ports, starting and stopping its wineserver.
#include "support/wine_prefix.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "support/files.h"
#include "support/sim_process.h"

namespace wine {
namespace {

// Written into the prefix once its ports are mapped: what they name.
constexpr char kMarker[] = "/tolvane-ports";

bool Exists(const std::string& path) {
  struct stat info {};
  return stat(path.c_str(), &info) == 0;
}

// Holds an exclusive lock on a file while it lives: one process makes the prefix at a time.
class FileLock {
 public:
  explicit FileLock(const std::string& path)
      : fd_(open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644)) {
    if (fd_ >= 0) flock(fd_, LOCK_EX);
  }
  ~FileLock() {
    if (fd_ >= 0) close(fd_);
  }
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;

 private:
  int fd_;
};

}  // namespace

Prefix::Prefix(std::string directory, std::string wine, std::string wineserver)
    : directory_(std::move(directory)),
      wine_(std::move(wine)),
      wineserver_(std::move(wineserver)) {}

std::string Prefix::ComLink(int port) const {
  return directory_ + "/com" + std::to_string(port) + "-link";
}

std::vector<std::pair<std::string, std::string>> Prefix::Environment() const {
  return {{"WINEPREFIX", directory_},
          {"WINEDEBUG", "-all"},
          {"TOLVANE_COM1", ""},
          {"TOLVANE_COM2", ""}};
}

int Prefix::RunProgram(const std::string& program, const std::vector<std::string>& args,
                       int timeout_ms, const std::string& log_path) const {
  std::vector<std::string> all = {program};
  all.insert(all.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& arg : all) argv.push_back(arg.data());
  argv.push_back(nullptr);
  const pid_t pid = fork();
  if (pid < 0) return -1;
  if (pid == 0) {
    // A session of its own and no terminal: the wineserver it may leave behind gets no signal
    // meant for the test's process group, and its output goes to the log.
    setsid();
    const int null = open("/dev/null", O_RDONLY);
    const int log = open(log_path.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    if (null >= 0) dup2(null, 0);
    if (log >= 0) {
      dup2(log, 1);
      dup2(log, 2);
    }
    close_range(3, ~0U, 0);
    for (const auto& [name, value] : Environment()) setenv(name.c_str(), value.c_str(), 1);
    execv(argv[0], argv.data());
    std::fprintf(stderr, "%s: %s\n", argv[0], std::strerror(errno));
    _exit(127);
  }
  int status = 0;
  if (!support::AwaitChild(pid, timeout_ms, status)) {
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
    return -1;
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

int Prefix::Run(const std::vector<std::string>& args, int timeout_ms) const {
  return RunProgram(wine_, args, timeout_ms, LogPath());
}

bool Prefix::Ensure(std::string& error) {
  const FileLock lock(directory_ + ".lock");
  if (Exists(directory_ + kMarker)) return true;
  mkdir(directory_.c_str(), 0755);
  // The registry files appear only when the server writes them: the status says it all.
  if (Run({"wineboot", "--init"}, kPrefixPatienceMs) != 0) {
    error = "wineboot --init made no prefix in " + directory_ + " (see " + LogPath() + ")";
    return false;
  }
  std::string mapped;
  for (int port : {1, 2}) {
    const std::string name = "COM" + std::to_string(port);
    if (Run({"reg", "add", "HKLM\\Software\\Wine\\Ports", "/v", name, "/d", ComLink(port), "/f"}) !=
        0) {
      error = "wine reg add could not map " + name + " (see " + LogPath() + ")";
      return false;
    }
    mapped += name + "=" + ComLink(port) + "\n";
  }
  // The mapping takes effect when the next wineserver starts.
  StopServer();
  if (!support::WriteFile(directory_ + kMarker, mapped)) {
    error = "cannot write " + directory_ + kMarker;
    return false;
  }
  return true;
}

bool Prefix::StartServer(std::string& error) {
  // 0: started; 2: one runs already.
  const int status = RunProgram(wineserver_, {"-p"}, kCommandPatienceMs, ServerLog());
  if (status != 0 && status != 2) {
    error = "wineserver -p did not start (see " + ServerLog() + ")";
    return false;
  }
  return true;
}

bool Prefix::RestartServer(std::string& error) {
  StopServer();
  // One run's log: the server also writes all its objects there when it is stopped.
  support::WriteFile(ServerLog(), "");
  return StartServer(error);
}

void Prefix::StopServer() {
  RunProgram(wineserver_, {"-k"}, kCommandPatienceMs, ServerLog());
  RunProgram(wineserver_, {"-w"}, kCommandPatienceMs, ServerLog());
}

}  // namespace wine
