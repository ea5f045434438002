// The binary under hostile conditions: PNG and run-length BMP files that claim
// more memory than they hold, run under an address-space limit, and a run killed while it
// writes, after which the next runs must convert everything and leave no
// stray file.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "TestSupport.h"

using testsupport::ListDir;
using testsupport::ReadFileBytes;
using testsupport::TempDir;
using testsupport::WriteFileBytes;

namespace {

using Bytes = std::vector<unsigned char>;

// The address space the program gets for the bombs: far below what they claim.
constexpr rlim_t BombAddressSpace = rlim_t(256) << 20;

// Starts the binary in Dir with its output on a pipe; AddressSpace 0 means no
// limit; InChild runs in the child just before the program starts.
pid_t StartProgram(const std::vector<std::string>& Args, const std::string& Dir, rlim_t AddressSpace, int& OutFd,
                   const std::function<void()>& InChild = nullptr) {
  int pipeFds[2];
  if (::pipe(pipeFds) != 0) return -1;
  std::vector<std::string> storage = {TINTFORM_BINARY};
  storage.insert(storage.end(), Args.begin(), Args.end());
  std::vector<char*> argv;
  for (std::string& s : storage) argv.push_back(s.data());
  argv.push_back(nullptr);
  pid_t child = ::fork();
  if (child == 0) {
    ::dup2(pipeFds[1], 1);
    ::dup2(pipeFds[1], 2);
    ::close(pipeFds[0]);
    ::close(pipeFds[1]);
    if (AddressSpace > 0) {
      struct rlimit limit = {AddressSpace, AddressSpace};
      if (::setrlimit(RLIMIT_AS, &limit) != 0) ::_exit(126);
    }
    if (::chdir(Dir.c_str()) != 0) ::_exit(126);
    if (InChild) InChild();
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  ::close(pipeFds[1]);
  OutFd = pipeFds[0];
  return child;
}

// Reads the output to its end and waits; the status is -1 when the program did not exit normally.
testsupport::RunResult FinishProgram(pid_t Child, int OutFd) {
  testsupport::RunResult r{-1, ""};
  char buf[4096];
  ssize_t n;
  while ((n = ::read(OutFd, buf, sizeof buf)) > 0) r.output.append(buf, static_cast<size_t>(n));
  ::close(OutFd);
  int status = 0;
  if (::waitpid(Child, &status, 0) == Child && WIFEXITED(status)) r.status = WEXITSTATUS(status);
  return r;
}

testsupport::RunResult RunLimited(const std::vector<std::string>& Args, const std::string& Dir, rlim_t AddressSpace) {
  int fd = -1;
  pid_t child = StartProgram(Args, Dir, AddressSpace, fd);
  if (child < 0) return {-1, "could not start"};
  return FinishProgram(child, fd);
}

void Put32BE(Bytes& b, uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) b.push_back(static_cast<unsigned char>(v >> shift));
}

uint32_t Crc32(const unsigned char* p, size_t n) {
  uint32_t c = 0xFFFFFFFFu;
  for (size_t i = 0; i < n; ++i) {
    c ^= p[i];
    for (int k = 0; k < 8; ++k) c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1u)));
  }
  return c ^ 0xFFFFFFFFu;
}

// A chunk whose length field says Length (normally the body's size).
void PngChunk(Bytes& png, const char* Type, const Bytes& Body, uint32_t Length) {
  Put32BE(png, Length);
  Bytes typed(Type, Type + 4);
  typed.insert(typed.end(), Body.begin(), Body.end());
  png.insert(png.end(), typed.begin(), typed.end());
  Put32BE(png, Crc32(typed.data(), typed.size()));
}
void PngChunk(Bytes& png, const char* Type, const Bytes& Body) {
  PngChunk(png, Type, Body, static_cast<uint32_t>(Body.size()));
}

constexpr int PngSide = 4;

Bytes PngStart() {
  Bytes png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  Bytes ihdr;
  Put32BE(ihdr, PngSide);
  Put32BE(ihdr, PngSide);
  ihdr.insert(ihdr.end(), {8, 2, 0, 0, 0});
  PngChunk(png, "IHDR", ihdr);
  return png;
}

// The image data and the end: one stored deflate block of 4 x 4 RGB rows.
void PngFinish(Bytes& png) {
  Bytes raw;
  for (int y = 0; y < PngSide; ++y) {
    raw.push_back(0);
    for (int x = 0; x < PngSide * 3; ++x) raw.push_back(static_cast<unsigned char>(x * 20 + y * 7));
  }
  Bytes z = {0x78, 0x01, 0x01, static_cast<unsigned char>(raw.size()), 0,
             static_cast<unsigned char>(~raw.size()), 0xFF};
  z.insert(z.end(), raw.begin(), raw.end());
  uint32_t a = 1, b = 0;
  for (unsigned char c : raw) {
    a = (a + c) % 65521;
    b = (b + a) % 65521;
  }
  Put32BE(z, (b << 16) | a);
  PngChunk(png, "IDAT", z);
  PngChunk(png, "IEND", {});
}

// A header and then one chunk of the given type claiming about 2 GiB, in a file of a few dozen bytes.
Bytes LengthBomb(const char* Type) {
  Bytes png = PngStart();
  PngChunk(png, Type, {'k', 0, 'a', 'b', 'c'}, 0x7FFFFFF0u);
  return png;
}

std::string Refused(const std::string& Reason) {
  return " Input file is not a readable PNG file (" + Reason + "). i) Failed loading image file:  in.png \n";
}

}  // namespace

// Each ancillary chunk kind that libpng reads into memory by its length is refused
// by name before any allocation, under an address space far below the claim.
TEST(PngLimits, AncillaryChunksThatClaimTooMuchAreRefusedByName) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "an address-space limit cannot be set under AddressSanitizer";
#endif
  Bytes bigText = PngStart();
  PngChunk(bigText, "tEXt", Bytes((size_t(8) << 20) + 1, 'x'));  // present in full, but over the limit
  PngFinish(bigText);
  Bytes cutText = PngStart();
  PngChunk(cutText, "tEXt", Bytes(40, 'x'), 400);  // a small length that the file does not hold
  struct Case {
    const char* name;
    Bytes file;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"tEXt", LengthBomb("tEXt"), Refused("tEXt: chunk runs past the end of the file")},
      {"zTXt", LengthBomb("zTXt"), Refused("zTXt: chunk runs past the end of the file")},
      {"iTXt", LengthBomb("iTXt"), Refused("iTXt: chunk runs past the end of the file")},
      {"sPLT", LengthBomb("sPLT"), Refused("sPLT: chunk runs past the end of the file")},
      {"iCCP", LengthBomb("iCCP"), Refused("iCCP: chunk runs past the end of the file")},
      {"unknown", LengthBomb("prVt"), Refused("prVt: chunk runs past the end of the file")},
      {"large text", bigText, Refused("tEXt: chunk is too large")},
      {"cut text", cutText, Refused("tEXt: chunk runs past the end of the file")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    WriteFileBytes(dir.File("in.png"), c.file);
    testsupport::RunResult r = RunLimited({"in.png", "out.bmp"}, dir.Path(), BombAddressSpace);
    EXPECT_EQ(r.status, 1) << r.output;
    EXPECT_NE(r.output.find(c.message), std::string::npos) << r.output;
    EXPECT_EQ(ListDir(dir.Path()), std::vector<std::string>{"in.png"});
  }
}

// The same limit leaves room for real files: small ones, ones with text before
// their image data, and ones whose chunks after the image data are cut or absurd.
TEST(PngLimits, ValidFilesConvertUnderTheSameLimit) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "an address-space limit cannot be set under AddressSanitizer";
#endif
  Bytes plain = PngStart();
  PngFinish(plain);
  Bytes withText = PngStart();
  PngChunk(withText, "tEXt", {'C', 'o', 'm', 'm', 'e', 'n', 't', 0, 'h', 'i'});
  PngChunk(withText, "prVt", Bytes(1000, 7));
  PngFinish(withText);
  Bytes trailing = PngStart();
  PngFinish(trailing);
  trailing.resize(trailing.size() - 12);  // no IEND, but a bomb where it would be
  PngChunk(trailing, "tEXt", {'k', 0, 'v'}, 0x7FFFFFF0u);
  struct Case {
    const char* name;
    Bytes file;
  };
  const std::vector<Case> cases = {{"plain", plain}, {"with text", withText}, {"bomb after the image", trailing}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    WriteFileBytes(dir.File("in.png"), c.file);
    testsupport::RunResult r = RunLimited({"in.png", "out.bmp"}, dir.Path(), BombAddressSpace);
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_NE(r.output.find(" File written: out.bmp .\n"), std::string::npos) << r.output;
    EXPECT_EQ(ListDir(dir.Path()), (std::vector<std::string>{"in.png", "out.bmp"}));
  }
}

// A batch of bombs around a valid file, under the same limit: every bomb is
// refused, the valid file converts, and the run ends with status 1.
TEST(PngLimits, ABatchOfBombsLeavesTheValidImageToConvert) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "an address-space limit cannot be set under AddressSanitizer";
#endif
  Bytes valid = PngStart();
  PngFinish(valid);
  for (const std::vector<std::string>& run : {std::vector<std::string>{}, std::vector<std::string>{"-commoncolors"}}) {
    SCOPED_TRACE(run.empty() ? "individual" : run[0]);
    TempDir dir;
    const char* kinds[] = {"tEXt", "zTXt", "iTXt", "sPLT", "iCCP"};
    for (int i = 0; i < 5; ++i) WriteFileBytes(dir.File("bomb" + std::to_string(i) + ".png"), LengthBomb(kinds[i]));
    WriteFileBytes(dir.File("good.png"), valid);
    ::mkdir(dir.File("out").c_str(), 0777);
    std::vector<std::string> args = {"*.png", "out/"};
    args.insert(args.end(), run.begin(), run.end());
    testsupport::RunResult r = RunLimited(args, dir.Path(), BombAddressSpace);
    EXPECT_EQ(r.status, 1) << r.output;
    for (const char* kind : kinds)
      EXPECT_NE(r.output.find(std::string(kind) + ": chunk runs past the end of the file"), std::string::npos)
          << r.output;
    EXPECT_EQ(ListDir(dir.File("out")), std::vector<std::string>{"good.bmp"}) << r.output;
  }
}

namespace {

// An 8-bit run-length BMP of W x H around the given run-length data (16 grey entries).
Bytes RunLengthBmp(int32_t W, int32_t H, const Bytes& Runs) {
  auto le = [](Bytes& b, uint32_t v, int n) {
    for (int i = 0; i < n; ++i) b.push_back(static_cast<unsigned char>(v >> (8 * i)));
  };
  const uint32_t offset = 14 + 40 + 16 * 4;
  Bytes b = {'B', 'M'};
  le(b, offset + uint32_t(Runs.size()), 4);
  le(b, 0, 4);
  le(b, offset, 4);
  le(b, 40, 4);
  le(b, uint32_t(W), 4);
  le(b, uint32_t(H), 4);
  le(b, 1, 2);
  le(b, 8, 2);
  le(b, 1, 4);  // run-length coded 8-bit
  le(b, uint32_t(Runs.size()), 4);
  le(b, 0, 4);
  le(b, 0, 4);
  le(b, 16, 4);
  le(b, 0, 4);
  for (int i = 0; i < 16; ++i) b.insert(b.end(), {(unsigned char)(i * 16), (unsigned char)(i * 16), (unsigned char)(i * 16), 0});
  b.insert(b.end(), Runs.begin(), Runs.end());
  return b;
}

}  // namespace

// Run-length BMP files whose header claims far more pixels than their data can
// write are refused before the image's maps are allocated, under an address
// space far below the claim; a real run-length file converts under the same limit.
TEST(BmpLimits, RunLengthFilesThatClaimTooMuchAreRefusedBeforeAllocating) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "an address-space limit cannot be set under AddressSanitizer";
#endif
  Bytes endless;  // runs of 200 pixels that never reach the end of the bitmap
  for (int i = 0; i < 20; ++i) endless.insert(endless.end(), {200, 3, 0, 0});
  Bytes mutant;  // deltas and end-of-line codes, then its end: 190 bytes
  for (int i = 0; i < 31; ++i) mutant.insert(mutant.end(), {0, 2, 255, 255, 0, 0});
  mutant.insert(mutant.end(), {0, 0, 0, 1});
  Bytes real;  // 64 x 64 in runs of 32 pixels of two greys, row by row
  for (int y = 0; y < 64; ++y) real.insert(real.end(), {32, (unsigned char)(y % 16), 32, 5, 0, 0});
  real.insert(real.end(), {0, 1});
  struct Case {
    const char* name;
    Bytes file;
    int status;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"runs without an end", RunLengthBmp(16384, 16384, endless), 1, " Input file is truncated. "},
      {"ends its bitmap at once", RunLengthBmp(16384, 16384, {0, 1}), 1,
       " BMP run-length data of 2 bytes cannot fill 16384 x 16384 pixels. "},
      {"skips and ends", RunLengthBmp(2554, 18803, mutant), 1,
       " BMP run-length data of 190 bytes cannot fill 2554 x 18803 pixels. "},
      {"a real file", RunLengthBmp(64, 64, real), 0, " File written: out.bmp .\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    WriteFileBytes(dir.File("in.bmp"), c.file);
    testsupport::RunResult r = RunLimited({"in.bmp", "out.bmp", "-8"}, dir.Path(), BombAddressSpace);
    EXPECT_EQ(r.status, c.status) << r.output;
    EXPECT_NE(r.output.find(c.message), std::string::npos) << r.output;
    EXPECT_EQ(ListDir(dir.Path()).size(), c.status == 0 ? 2u : 1u) << r.output;
  }
}

namespace {

constexpr int KillWidth = 4096;
constexpr int KillHeight = 2048;
constexpr int PollMilliseconds = 50;
constexpr int KillAttempts = 3;

// A large image with few colours, so that the run spends its time reading and writing.
std::vector<Pixel32> Stripes() {
  std::vector<Pixel32> px(static_cast<size_t>(KillWidth) * KillHeight);
  for (size_t i = 0; i < px.size(); ++i) {
    const int x = static_cast<int>(i % KillWidth);
    px[i] = {static_cast<unsigned char>((x / 256) * 16), static_cast<unsigned char>(255 - (x / 512) * 30), 90, 255};
  }
  return px;
}

const std::vector<std::string> KillInputs = {"a.tga", "big.tga"};

bool IsInput(const std::string& Name) {
  return std::find(KillInputs.begin(), KillInputs.end(), Name) != KillInputs.end();
}

// Starts "tintform big.tga big.bmp" in Dir and sends it Signal the moment it
// writes to a file. True when the run was still going when the signal came
// (it ended by that signal).
bool SignalWhileWriting(const TempDir& Dir, int Signal) {
  int watch = ::inotify_init1(IN_CLOEXEC);
  if (watch < 0) return false;
  if (::inotify_add_watch(watch, Dir.Path().c_str(), IN_MODIFY) < 0) {
    ::close(watch);
    return false;
  }
  int out = -1;
  pid_t child = StartProgram({"big.tga", "big.bmp"}, Dir.Path(), 0, out);
  bool sent = false;
  alignas(struct inotify_event) char events[4096];
  while (!sent) {
    struct pollfd ready = {watch, POLLIN, 0};
    if (::poll(&ready, 1, PollMilliseconds) <= 0) {
      siginfo_t info{};
      if (::waitid(P_PID, static_cast<id_t>(child), &info, WEXITED | WNOHANG | WNOWAIT) != 0 || info.si_pid != 0)
        break;  // the run ended without being caught
      continue;
    }
    ssize_t n = ::read(watch, events, sizeof events);
    if (n <= 0) break;
    for (char* p = events; p < events + n;) {
      auto* e = reinterpret_cast<struct inotify_event*>(p);
      if (e->len > 0 && !IsInput(e->name) && !sent) {
        ::kill(child, Signal);
        sent = true;
      }
      p += sizeof(struct inotify_event) + e->len;
    }
  }
  ::close(watch);
  testsupport::RunResult r = FinishProgram(child, out);
  return sent && r.status == -1;
}

// SIGKILL while writing; true when the kill left a file (its temporary file) behind.
bool KillWhileWriting(const TempDir& Dir) {
  if (!SignalWhileWriting(Dir, SIGKILL)) return false;
  for (const std::string& name : ListDir(Dir.Path()))
    if (!IsInput(name) && name != "big.bmp") return true;
  return false;
}

}  // namespace

// A run killed in the middle of writing leaves a temporary file and nothing
// under the output name; the next runs into that folder convert everything,
// without -o on the same name and as a batch of everything there, and leave
// no stray file.
TEST(KilledRun, LeavesNothingThatTripsTheNextRun) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::vector<std::string> written;
  };
  const std::vector<Case> cases = {
      {"same name without -o", {"big.tga", "big.bmp"}, {"big.bmp"}},
      {"batch of everything", {"*", "out_"}, {"out_a.tga", "out_big.tga"}},
  };
  const std::vector<Pixel32> big = Stripes();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    testsupport::WriteTestTGA32(dir.File("big.tga"), KillWidth, KillHeight, big);
    testsupport::WriteTestTGA32(dir.File("a.tga"), 8, 8, testsupport::SolidImage(8, 8, {10, 200, 30, 255}));
    // On a busy machine the run may finish before the kill lands: then it is tried again.
    bool caught = false;
    for (int attempt = 0; attempt < KillAttempts && !caught; ++attempt) {
      ::unlink(dir.File("big.bmp").c_str());
      caught = KillWhileWriting(dir);
    }
    ASSERT_TRUE(caught) << "the run was not caught while writing";
    std::vector<std::string> left = ListDir(dir.Path());
    EXPECT_EQ(std::count(left.begin(), left.end(), "big.bmp"), 0) << "nothing under the output name";

    testsupport::RunResult r = testsupport::RunProgram(TINTFORM_BINARY, dir.Path(), c.args);
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_EQ(r.output.find("Cannot overwrite"), std::string::npos) << r.output;
    EXPECT_EQ(r.output.find("Failed loading"), std::string::npos) << r.output;
    std::vector<std::string> expected = KillInputs;
    for (std::string name : c.written) {
      if (name.size() > 4) name.replace(name.size() - 3, 3, "bmp");
      EXPECT_NE(r.output.find(" File written: " + name + " .\n"), std::string::npos) << r.output;
      EXPECT_GT(ReadFileBytes(dir.File(name)).size(), static_cast<size_t>(54));
      expected.push_back(name);
    }
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(ListDir(dir.Path()), expected);
  }
}

// -maxpixels refuses larger images in every format before their pixels are
// read; an image of exactly the limit, and any image without the switch, converts.
TEST(MaxPixels, EveryReaderRefusesImagesOverTheLimit) {
  TempDir dir;
  const std::vector<Pixel32> px = testsupport::SolidImage(8, 4, {200, 40, 90, 255});
  testsupport::WriteTestTGA32(dir.File("in.tga"), 8, 4, px);
  testsupport::WriteTestBMP24(dir.File("in.bmp"), 8, 4, px);
  Bytes png = PngStart();  // 4 x 4
  PngFinish(png);
  WriteFileBytes(dir.File("in.png"), png);
  ASSERT_EQ(testsupport::RunProgram(TINTFORM_BINARY, dir.Path(), {"in.tga", "in.pcx", "-pcx"}).status, 0);
  const std::vector<std::string> inputs = ListDir(dir.Path());
  struct Case {
    const char* input;
    const char* limit;  // "" for no switch
    const char* refusal;  // "" when the image converts
  };
  const std::vector<Case> cases = {
      {"in.tga", "31", " Image size 8 x 4 is over the limit of 31 pixels. "},
      {"in.bmp", "31", " Image size 8 x 4 is over the limit of 31 pixels. "},
      {"in.pcx", "31", " Image size 8 x 4 is over the limit of 31 pixels. "},
      {"in.png", "15", " Image size 4 x 4 is over the limit of 15 pixels. "},
      {"in.png", "1", " Image size 4 x 4 is over the limit of 1 pixels. "},
      {"in.tga", "32", ""},
      {"in.bmp", "32", ""},
      {"in.pcx", "32", ""},
      {"in.png", "16", ""},
      {"in.tga", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.input) + " -maxpixels " + c.limit);
    std::vector<std::string> args = {c.input, "out.bmp", "-8"};
    if (*c.limit) args.insert(args.end(), {"-maxp", c.limit});
    testsupport::RunResult r = testsupport::RunProgram(TINTFORM_BINARY, dir.Path(), args);
    if (*c.refusal) {
      EXPECT_EQ(r.status, 1) << r.output;
      EXPECT_NE(r.output.find(std::string(c.refusal) + "i) Failed loading image file:  " + c.input + " \n"),
                std::string::npos)
          << r.output;
      EXPECT_EQ(ListDir(dir.Path()), inputs);
    } else {
      EXPECT_EQ(r.status, 0) << r.output;
      EXPECT_NE(r.output.find(" File written: out.bmp .\n"), std::string::npos) << r.output;
      ::unlink(dir.File("out.bmp").c_str());
    }
  }
}

// An interrupt or termination while writing removes the temporary file: the
// folder is left as it was.
TEST(KilledRun, AnInterruptedRunLeavesNothingBehind) {
  const std::vector<Pixel32> big = Stripes();
  for (int signal : {SIGTERM, SIGINT}) {
    SCOPED_TRACE(signal == SIGTERM ? "SIGTERM" : "SIGINT");
    TempDir dir;
    testsupport::WriteTestTGA32(dir.File("big.tga"), KillWidth, KillHeight, big);
    testsupport::WriteTestTGA32(dir.File("a.tga"), 8, 8, testsupport::SolidImage(8, 8, {10, 200, 30, 255}));
    bool caught = false;
    for (int attempt = 0; attempt < KillAttempts && !caught; ++attempt) {
      ::unlink(dir.File("big.bmp").c_str());
      caught = SignalWhileWriting(dir, signal);
    }
    ASSERT_TRUE(caught) << "the run was not caught while writing";
    EXPECT_EQ(ListDir(dir.Path()), KillInputs);
  }
}

namespace {

constexpr int BatchImages = 24;
constexpr int BatchSide = 192;

// A batch in Dir/in: images of many colours, so that each takes a while.
void WriteBatch(const TempDir& Dir) {
  ::mkdir(Dir.File("in").c_str(), 0777);
  ::mkdir(Dir.File("out").c_str(), 0777);
  for (int k = 0; k < BatchImages; ++k) {
    std::vector<Pixel32> px(static_cast<size_t>(BatchSide) * BatchSide);
    for (size_t i = 0; i < px.size(); ++i)
      px[i] = {static_cast<unsigned char>(i * 7 + k), static_cast<unsigned char>((i / BatchSide) * 3 + k * 11),
               static_cast<unsigned char>(i * 13 / 5), 255};
    testsupport::WriteTestTGA32(Dir.File("in/t" + std::to_string(100 + k) + ".tga"), BatchSide, BatchSide, px);
  }
}

// The names in Dir/in and Dir/out that are not inputs nor finished outputs.
std::vector<std::string> LeftBehind(const TempDir& Dir) {
  std::vector<std::string> left;
  for (const char* folder : {"in", "out"})
    for (const std::string& name : ListDir(Dir.File(folder))) {
      const bool done = name.size() == 8 && name[0] == 't' && (name.ends_with(".tga") || name.ends_with(".bmp"));
      if (!done) left.push_back(std::string(folder) + "/" + name);
    }
  return left;
}

}  // namespace

// A threaded batch stopped at any moment leaves no temporary file: neither an
// output being written nor the probe that checks a folder takes new files.
TEST(KilledRun, AStoppedThreadedBatchLeavesNoTemporaryFile) {
  TempDir dir;
  WriteBatch(dir);
  int stopped = 0;
  for (int attempt = 0; attempt < 36; ++attempt) {
    const int signal = std::vector<int>{SIGTERM, SIGINT, SIGHUP}[attempt % 3];
    SCOPED_TRACE("signal " + std::to_string(signal) + ", attempt " + std::to_string(attempt));
    for (const std::string& name : ListDir(dir.File("out"))) ::unlink(dir.File("out/" + name).c_str());
    int out = -1;
    const pid_t child = StartProgram({"in/*", "out/", "-threads", "8", "-nosync"}, dir.Path(), 0, out);
    ASSERT_GT(child, 0);
    ::usleep(static_cast<useconds_t>(3000 + 2500 * (attempt / 3)));
    ::kill(child, signal);
    const testsupport::RunResult r = FinishProgram(child, out);
    if (r.status == -1) ++stopped;
    EXPECT_EQ(LeftBehind(dir), std::vector<std::string>{});
  }
  EXPECT_GT(stopped, 0) << "no run was stopped before its end";
}

// A closed output pipe (a pager quit, "| head") and a file-size limit make
// writes fail: the run takes its normal failure path and ends by itself,
// with no temporary file left behind.
TEST(KilledRun, AClosedPipeOrAFileSizeLimitFailsWritesNormally) {
  {
    SCOPED_TRACE("closed pipe");
    TempDir dir;
    WriteBatch(dir);
    int out = -1;
    const pid_t child = StartProgram({"in/*", "out/", "-threads", "8"}, dir.Path(), 0, out);
    ASSERT_GT(child, 0);
    char head[600];
    size_t got = 0;
    while (got < sizeof head) {
      const ssize_t n = ::read(out, head + got, sizeof head - got);
      if (n <= 0) break;
      got += static_cast<size_t>(n);
    }
    ::close(out);  // the reader goes away mid-run
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status)) << "ended by signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
    EXPECT_EQ(LeftBehind(dir), std::vector<std::string>{});
    EXPECT_EQ(ListDir(dir.File("out")).size(), static_cast<size_t>(BatchImages));  // the images were all written
  }
  {
    SCOPED_TRACE("file-size limit");
    TempDir dir;
    WriteBatch(dir);
    int out = -1;
    const pid_t child = StartProgram({"in/t100.tga", "out/"}, dir.Path(), 0, out, [] {
      struct rlimit limit = {20000, 20000};
      if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) ::_exit(126);
    });
    ASSERT_GT(child, 0);
    const testsupport::RunResult r = FinishProgram(child, out);
    EXPECT_EQ(r.status, 1) << r.output;
    EXPECT_NE(r.output.find(" Could not write file out/t100.bmp.\n"), std::string::npos) << r.output;
    EXPECT_EQ(ListDir(dir.File("out")), std::vector<std::string>{});
  }
}

// Replacing a file keeps its permission bits but never its set-ID bits.
TEST(KilledRun, AReplacedFileKeepsItsPermissionsButNoSetIdBits) {
  TempDir dir;
  testsupport::WriteTestTGA32(dir.File("a.tga"), 8, 8, testsupport::SolidImage(8, 8, {10, 200, 30, 255}));
  ASSERT_EQ(testsupport::RunProgram(TINTFORM_BINARY, dir.Path(), {"a.tga", "a8.bmp"}).status, 0);
  ASSERT_EQ(::chmod(dir.File("a8.bmp").c_str(), 06750), 0);
  const testsupport::RunResult r = testsupport::RunProgram(TINTFORM_BINARY, dir.Path(), {"a.tga", "a8.bmp", "-o"});
  EXPECT_EQ(r.status, 0) << r.output;
  struct stat st;
  ASSERT_EQ(::stat(dir.File("a8.bmp").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0750u);
}
