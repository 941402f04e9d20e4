// What the Windows programs share around the window: COM and the common controls for the
// program's lifetime, the error box, and the wizard's events on the window's message loop.
#pragma once

#include <windows.h>

#include <functional>
#include <string_view>

#include "app/FormEvents.h"
#include "app/Unit1.h"
#include "app/win32/Win32FormWindow.h"

namespace padwright::win32 {

// Runs `program` with COM (the pictures are decoded with WIC) and the common controls set up and
// returns its exit code; an exception it lets out is shown in a message box and the exit code
// is 1.
int RunWindowProgram(const std::function<int()>& program);

// Answers --help or --version on the command line: writes the text to the program's standard
// output, else to the console of the terminal it was started from (a GUI program has none of
// its own), else shows it in a message box. True when the program has answered and should end.
bool AnswerConsoleRequest(std::string_view product, std::string_view version);

// The wizard's handlers for the window's timer ticks, device changes, clicks, key presses of a
// button and close requests.
FormEvents WizardEvents(TForm1& form);

// Hands the window its events, shows it and runs its message loop until it has closed; returns
// the exit code.
int ShowAndRun(Win32FormWindow& window, FormEvents events, int showCommand);

}  // namespace padwright::win32
