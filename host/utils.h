#pragma once

// Console and command-line helpers of the host.

#include <string>
#include <vector>

// Connects each standard stream that goes nowhere (no handle, or one of unknown type, as a GUI
// program's streams start) to the console the process is attached to, and has the C runtime, the
// C++ streams and the engine follow. A stream already going to a file, pipe or console (a
// redirect) is kept. Called once the process has a console.
void ConnectStandardStreamsToConsole();

// Allocates a console (for a program started under a debugger without one) and connects the
// standard streams to it.
void OpenDebugConsole();

// The process's command-line arguments after the program's name, split the Windows way, as UTF-8;
// empty when the command line cannot be split.
std::vector<std::string> CommandLineArguments();

// `text` as UTF-8; empty for none, for an empty text and for a text that is not valid UTF-16 (an
// unpaired surrogate).
std::string ToUtf8(const wchar_t* text);
