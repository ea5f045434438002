// The top of the program: checks the arguments, fills the queue and starts one run.
#pragma once

// The whole program; main() only calls this. Returns the exit status.
int RunTintform(int argc, char** argv);
