// The terminal's width (window size, else "tput") and the SGR sequences of a
// cell style.
#include "table/terminal.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include "unique_fd.h"

namespace tipwell {
namespace {

struct Pipe {
  UniqueFd read_end;
  UniqueFd write_end;
};

bool open_pipe(Pipe& p) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return false;
  p.read_end.reset(fds[0]);
  p.write_end.reset(fds[1]);
  return true;
}

class SpawnActions {
 public:
  SpawnActions() { ok_ = ::posix_spawn_file_actions_init(&actions_) == 0; }
  ~SpawnActions() {
    if (ok_) ::posix_spawn_file_actions_destroy(&actions_);
  }
  SpawnActions(const SpawnActions&) = delete;
  SpawnActions& operator=(const SpawnActions&) = delete;

  bool dup2(int from, int to) {
    ok_ = ok_ && ::posix_spawn_file_actions_adddup2(&actions_, from, to) == 0;
    return ok_;
  }
  const posix_spawn_file_actions_t* get() const { return &actions_; }

 private:
  posix_spawn_file_actions_t actions_;
  bool ok_;
};

// Reads both pipes to their end; keeps what came through `keep`.
void drain(UniqueFd& keep, UniqueFd& drop, std::string& kept) {
  UniqueFd* const ends[2] = {&keep, &drop};
  char buffer[4096];
  while (keep || drop) {
    pollfd fds[2];
    UniqueFd* owners[2];
    nfds_t count = 0;
    for (UniqueFd* end : ends) {
      if (!*end) continue;
      owners[count] = end;
      fds[count++] = {end->get(), POLLIN, 0};
    }
    if (::poll(fds, count, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    for (nfds_t i = 0; i < count; ++i) {
      if (fds[i].revents == 0) continue;
      const ssize_t n = ::read(owners[i]->get(), buffer, sizeof buffer);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        owners[i]->reset();
      } else if (owners[i] == &keep) {
        kept.append(buffer, static_cast<size_t>(n));
      }
    }
  }
}

std::optional<std::string> run_captured(const std::vector<std::string>& argv) {
  if (argv.empty()) return std::nullopt;
  Pipe input, output, errors;
  if (!open_pipe(input) || !open_pipe(output) || !open_pipe(errors)) {
    return std::nullopt;
  }
  // The child's standard input is empty and already at its end.
  input.write_end.reset();
  // Above the standard three, so that putting the child's standard streams
  // in place can never overwrite another pipe end (we may run with some of
  // 0, 1, 2 closed).
  for (UniqueFd* fd : {&input.read_end, &output.write_end, &errors.write_end}) {
    if (!move_above_standard_streams(*fd)) return std::nullopt;
  }
  SpawnActions actions;
  if (!actions.dup2(input.read_end.get(), STDIN_FILENO) ||
      !actions.dup2(output.write_end.get(), STDOUT_FILENO) ||
      !actions.dup2(errors.write_end.get(), STDERR_FILENO)) {
    return std::nullopt;
  }
  std::vector<char*> args;
  args.reserve(argv.size() + 1);
  for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);

  pid_t pid;
  // Every descriptor of ours is close-on-exec; the child keeps only the
  // three it is given.
  if (::posix_spawnp(&pid, args[0], actions.get(), nullptr, args.data(), environ) != 0) {
    return std::nullopt;
  }
  input.read_end.reset();
  output.write_end.reset();
  errors.write_end.reset();

  std::string captured;
  drain(output.read_end, errors.read_end, captured);
  int status;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return captured;
}

std::optional<uint16_t> system_window_columns() {
  // The controlling terminal first: standard output may be a terminal other
  // than the one the user looks at, or none may be controlling at all.
  UniqueFd tty(::open("/dev/tty", O_RDONLY | O_CLOEXEC));
  winsize size{};
  if (::ioctl(tty ? tty.get() : STDOUT_FILENO, TIOCGWINSZ, &size) == -1) {
    return std::nullopt;
  }
  return size.ws_col;
}

}  // namespace

bool stdout_is_terminal() { return ::isatty(STDOUT_FILENO) == 1; }

TerminalQueries system_terminal_queries() { return {system_window_columns, run_captured}; }

std::optional<uint16_t> tput_number(std::string_view output) {
  uint32_t number = 0;
  for (const char c : output) {
    if (c < '0' || c > '9') continue;
    number = (number * 10 + static_cast<uint32_t>(c - '0')) % 65536;
  }
  if (number == 0) return std::nullopt;
  return static_cast<uint16_t>(number);
}

std::optional<uint16_t> terminal_width(const TerminalQueries& queries) {
  // A pseudo-terminal whose size was never set reports 0 columns: that is
  // no width, and fitting to it would give every column one character.
  const std::optional<uint16_t> columns = queries.window_columns();
  if (columns && *columns != 0) return columns;
  // Both are asked whatever the first gave: a "tput" that knows the columns
  // but not the lines does not know the terminal.
  const auto ask = [&](const char* what) -> std::optional<uint16_t> {
    std::optional<std::string> printed = queries.run_command({"tput", what});
    if (!printed) return std::nullopt;
    return tput_number(*printed);
  };
  const std::optional<uint16_t> cols = ask("cols");
  const std::optional<uint16_t> lines = ask("lines");
  if (cols && lines) return cols;
  return std::nullopt;
}

std::optional<uint16_t> terminal_width() { return terminal_width(system_terminal_queries()); }

std::string apply_cell_style(std::string_view line, const CellStyle& style) {
  std::string out;
  out.reserve(line.size() + 20);
  if (style.foreground) {
    out += "\x1b[38;5;";
    out += std::to_string(*style.foreground);
    out += 'm';
  }
  if (style.bold) out += "\x1b[1m";
  out += line;
  if (style.bold) {
    out += "\x1b[0m";
  } else if (style.foreground) {
    out += "\x1b[39m";
  }
  return out;
}

}  // namespace tipwell
