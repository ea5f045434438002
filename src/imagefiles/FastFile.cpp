// The buffered writer that every image writer goes through.
#include <cstdio>
#include <cstring>

#include "base/ProgramSettings.h"
#include "imagefiles/ImageFiles.h"
#include "base/MessageLog.h"

// Gathers image bytes in a fixed-size buffer, passes them on to the output file in larger pieces,
// and turns the outcome into the writers' log lines and result codes. The first failure sets
// Error, after which writes do nothing, so a writer can go on and learn the result at the end.
// CreateNewFile has to come first, because it allocates the buffer that the writes copy into.
FastFileClass::FastFileClass() : BufCount(0), Error(0), BytesWritten(0) {}

void FastFileClass::CreateNewFile(const std::string& Name) {
  BufCount = 0;
  Error = 0;
  if (!AllocateMap(Buffer, FastFileBufferSize)) {
    LogPrintf("Out of memory.");  // the writer's open failure follows
    Error = 1;
    return;
  }
  if (!FileHandle.Open(Name)) Error = 1;
}

void FastFileClass::WriteToFile(const void* Source, size_t Count) {
  if (Error) return;
  if (!FileHandle.Write(Source, Count)) {
    Error = 1;
    return;
  }
  BytesWritten = static_cast<unsigned long>(Count);
}

void FastFileClass::Write(const void* Source, size_t Count) {
  if (Error || Count == 0) return;
  // The test is strict, so a piece that would fill the buffer exactly also flushes first: with
  // 8000 bytes waiting, 192 more send out the 8000 and leave 192 buffered.
  if (BufCount + Count < size_t(FastFileBufferSize)) {
    std::memcpy(Buffer.data() + BufCount, Source, Count);
    BufCount += static_cast<int>(Count);
    return;
  }
  if (BufCount > 0) {
    WriteToFile(Buffer.data(), static_cast<size_t>(BufCount));
    BufCount = 0;
  }
  if (Count <= size_t(FastFileBufferSize)) {
    std::memcpy(Buffer.data(), Source, Count);
    BufCount = static_cast<int>(Count);
  } else {
    WriteToFile(Source, Count);  // a piece larger than the buffer bypasses it
  }
}

void FastFileClass::WriteByte(unsigned char Byte) {
  if (Error) return;
  if (BufCount < FastFileBufferSize) {
    Buffer[static_cast<size_t>(BufCount++)] = Byte;
  } else {
    // The buffer holds all 8192 bytes, so Write flushes it and stores this byte at its start.
    Write(&Byte, 1);
  }
}

int FastFileClass::Close() {
  // The last bytes go out before the error test below, so that their failure also leads to Discard
  // instead of Commit.
  if (!Error && BufCount > 0) WriteToFile(Buffer.data(), static_cast<size_t>(BufCount));
  BufCount = 0;
  if (Error) {
    FileHandle.Discard();
  } else if (!FileHandle.Commit()) {
    Error = 1;
  }
  // Swapping with an empty vector releases the memory now, which clear() would not do.
  std::vector<unsigned char>().swap(Buffer);
  return Error;
}

// The system's reason for an output's failure, on the line after the failure's own.
void PrintFailureReason() {
  if (const int reason = TakeOutputFailureReason()) LogPrintf(" Reason: %s \n", std::strerror(reason));
}

void ReportOutputRefused(const std::string& Name, bool Exists) {
  LogPrintf("Failed creating file:  %s \n", EscapeControls(Name, false).c_str());
  if (OverrideWrite == 0 && Exists) LogPrintf("Cannot overwrite existing file. Use -o option to override. \n");
  if (const int reason = TakeOutputFailureReason(); reason != 0 && !Exists) LogPrintf(" Reason: %s \n", std::strerror(reason));
}

int ReportOpenFailure(const char* Format, const std::string& Name) {
  LogPrintf(Format, EscapeControls(Name, false).c_str());
  PrintFailureReason();
  RemoveProbedFileIfUnwritten(Name);
  return 0;
}

int ReportWriteFailure(const std::string& Name) {
  LogPrintf(" Could not write file %s.\n", EscapeControls(Name, false).c_str());
  PrintFailureReason();
  RemoveProbedFileIfUnwritten(Name);
  return 0;
}

int ReportFailedPlacement(const std::string& Name, bool TargetAppeared) {
  if (!TargetAppeared) return ReportWriteFailure(Name);
  // Another program created the name while the image was written: it is kept.
  ReportOutputRefused(Name, true);
  RemoveProbedFileIfUnwritten(Name);
  return 0;
}

int FinishOutputFile(FastFileClass& File, const std::string& Name) {
  // Close gives 0 for success but writers return 1, so the result is turned round here;
  // TargetAppeared is asked only after Close has tried the placement.
  if (File.Close() == 0) return 1;
  return ReportFailedPlacement(Name, File.TargetAppeared());
}

bool CheckOutputSize(const std::string& Name, int Width, int Height, uint64_t LargestSide, uint64_t FileBytes) {
  // Both limits are inclusive: with a LargestSide of 65535, a width of 65535 passes and 65536 is
  // refused.
  if (Width > 0 && Height > 0 && uint64_t(Width) <= LargestSide && uint64_t(Height) <= LargestSide &&
      FileBytes <= 0xFFFFFFFFu)
    return true;
  LogPrintf(" Image size %d x %d cannot be written to %s.\n", Width, Height, EscapeControls(Name, false).c_str());
  RemoveProbedFileIfUnwritten(Name);
  return false;
}
