#pragma once

// The output flood with the whole home screen on (offscreen): 50 projects of 5 tasks each, three tasks
// flooding at once, one of them shown in the terminal. Arguments as the benchmark's own:
// BUN_EXECUTABLE LINES (each of the three prints LINES lines). Returns the exit code.
int runHomeScreenFlood(int argc, char** argv);
