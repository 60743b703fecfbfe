#pragma once

// For start-up measurements: with TANDREL_REPORT_FIRST_FRAME set, the program writes the line
// "first shell frame" to its standard output once the shell has painted its first frame.
namespace App {
void reportFirstShellFrameIfAsked();
}
