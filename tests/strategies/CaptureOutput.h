// Captures what the code under test prints on standard output.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "TestSupport.h"

class CaptureOutput {
 public:
  CaptureOutput() : Name(Dir.File("stdout.txt")) {
    std::fflush(stdout);
    Saved = ::dup(::fileno(stdout));
    int fd = ::open(Name.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ::dup2(fd, ::fileno(stdout));
    ::close(fd);
  }
  ~CaptureOutput() { Restore(); }
  CaptureOutput(const CaptureOutput&) = delete;
  CaptureOutput& operator=(const CaptureOutput&) = delete;

  // Everything printed since the start; standard output is restored.
  std::string Text() {
    Restore();
    std::vector<unsigned char> bytes = testsupport::ReadFileBytes(Name);
    return std::string(bytes.begin(), bytes.end());
  }

 private:
  void Restore() {
    if (Saved < 0) return;
    std::fflush(stdout);
    ::dup2(Saved, ::fileno(stdout));
    ::close(Saved);
    Saved = -1;
  }
  testsupport::TempDir Dir;
  std::string Name;
  int Saved = -1;
};
