// The terminal under the console and the keyboard: its terminfo strings, and the one record
// of what must be given back to it (input modes, keypad mode, cursor shape) on every way out,
// including Ctrl-C, SIGTERM and a stop with Ctrl-Z.
#pragma once

#include <cstdio>
#include <memory>
#include <string>
#include <string_view>

#include <termios.h>

#include "platform/console.h"
#include "platform/keyboard.h"

namespace kestrel::platform {

// Terminfo strings of $TERM; a string is empty when the terminal lacks it or is unknown.
struct Terminfo {
  bool Known = false;
  std::string cup, el, clear, cvvis, cnorm, ss, smkx, rmkx;
  // Key strings in the order of ExtendedKey: Left, Right, Up, Down, Home, End, Insert, Delete.
  std::string keys[8];
};

// Loaded once per process with setupterm (fd is only used for the window size).
const Terminfo& TerminalStrings(int fd);

// The cursor address sequence for (column, row) from (1, 1).
std::string CursorAddress(const Terminfo& info, int column, int row);
// A capability with one numeric parameter filled in.
std::string WithParameter(const std::string& capability, int value);

// The restore record. Each part is registered while it is in force and cleared when it has
// been given back; RestoreTerminal() writes back every registered part and is safe to call
// from a signal handler. Registering also installs the signal handlers and an atexit hook.
enum class RestorePart { Keypad, Cursor };
void RegisterInputModes(int fd, const termios& saved, const termios& active);
void ClearInputModes();
// `undo` is written to `fd` on restore; `redo` when the program continues after a stop.
void RegisterOutput(RestorePart part, int fd, std::string_view undo, std::string_view redo);
void ClearOutput(RestorePart part);
void RestoreTerminal();

// The console and keyboard on a given stream or descriptor (the Make* functions use
// stdout and stdin); tests use them on pseudo-terminals and pipes.
std::unique_ptr<Console> MakeConsoleOn(std::FILE* out);
std::unique_ptr<Keyboard> MakeKeyboardOn(int inFd, std::FILE* out);
// The same with the key strings of a given terminal description.
std::unique_ptr<Keyboard> MakeKeyboardOn(int inFd, std::FILE* out, const Terminfo& info);

}  // namespace kestrel::platform
