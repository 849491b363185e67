// The direct console path and the closing sequence that ends every run.
#pragma once

#include "platform/platform.h"

// Bytes before the first zero byte, scanned a 4-byte word at a time: the
// storage must cover the whole 4-byte group that holds the terminator.
DWORD StringLength(const char* text);

// Writes the text straight to the standard-output handle; gives the count written.
DWORD ConsoleWrite(const char* text);

// Gets console input going, early, so that the key wait can see key presses.
void StartConsoleInput();

// Waits for one new key press at the console and gives its character.
int WaitForKey();

// Prompt, key wait, line break, exit status 0.
[[noreturn]] void ExitWithPrompt();
