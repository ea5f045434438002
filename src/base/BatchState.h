// What a batch is and what became of it, apart from how an image is made:
// the batch's own values, filled by the driver from the command line and the
// queue, and the run's outcome, which the runs update and the driver turns
// into the exit status.
#pragma once

#include <string>
#include <vector>

#include "base/Settings.h"

struct BatchState {
  int MultiFile = 0;  // number of queued records
  int Wildcards = 0;  // the input was a wildcard: output names are built from OutPath
  std::string OutPath;
  // A batch into an output folder mirrors the inputs' folders below BatchBase.
  int MirrorFolders = 0;
  std::string BatchBase;
  // The files the run reads (device and inode), which no output may replace.
  std::vector<FileIdentity> RunInputs;
};

struct RunOutcome {
  int ImageFailures = 0;       // images that could not be read or written (noted on any thread)
  int ImagesWritten = 0;       // outputs of queued images written (noted on any thread)
  int RunAborted = 0;          // a run stopped for lack of memory; nothing further is written
  int UnsearchedFolders = 0;   // folders a batch's search could not open
  std::vector<std::string> BelowQualityGate;  // inputs whose outputs fell below -minpsnr, in queue order

  // Counts an image that could not be read or written (exit status 1).
  void NoteImageFailure();
  // Counts a queued image whose output was written (the batch summary).
  void NoteImageWritten();
  // The failures so far, read while other threads may note more.
  int FailuresSoFar();
};

// The failures this thread has noted so far, in any outcome: an image worked
// on one thread failed when the count grew during its work.
int ThreadImageFailures();

// The program's file steps (reading, naming, writing) note into the program's
// outcome (ProgramOutcome in base/ProgramSettings.h) through these.
void NoteImageFailure();
void NoteImageWritten();
