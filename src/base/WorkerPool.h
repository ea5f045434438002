// The one pool of worker threads every parallel part of a run uses. Its size
// is the process's thread setting (the program sets it from "-threads"); 0
// stands for the cores the process may use.
// Work is split by index, each index done by exactly one thread, so a caller
// that writes only the slots of its own index gets the same result for any
// number of threads.
#pragma once

#include <functional>

constexpr int MaxPoolThreads = 256;  // the highest thread setting

// The cores this process may run on (its affinity mask), at least 1.
int UsableCores();
// Threads a run may use (at least 1): the thread setting (SetRunThreads), or
// the cores the process may use.
int RunThreads();
// Sets the thread setting (0 = the machine's cores); takes effect for the next ParallelFor.
void SetRunThreads(int Threads);

// Whether a ParallelFor called now from this thread may get other threads:
// false with one thread, or inside a body while no worker is idle (one may
// still come free before the call ends, which this does not foresee).
bool OtherThreadsMayHelp();

// Calls Body(i) once for every i in 0..Count-1, on at most MaxThreads threads
// (the caller is one of them; MaxThreads <= 0 means RunThreads()). Indices are
// handed out in increasing order in chunks of Chunk. Returns when every call
// has returned. Called from inside a body (a nested loop), the caller runs its
// chunks and workers that are idle join it; a thread inside a body never
// takes another loop's chunks, and no more threads than the thread setting
// work at once over all loops. Threads that cannot be started
// (no memory) leave their share to the others. An exception thrown by Body on
// any thread stops the handing out of indices and is rethrown to the caller
// once every thread has left the loop.
void ParallelFor(int Count, int MaxThreads, const std::function<void(int)>& Body, int Chunk = 1);
