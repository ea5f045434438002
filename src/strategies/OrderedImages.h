// Several images of a run worked at once on the worker pool, with everything
// another program or the user can see happening in queue order: the output
// names are claimed in queue order, the files are written in queue order and
// each image's lines are printed in queue order, so standard output, the files
// and the exit status are the same for any number of threads.
//
// Each image passes two turns. The naming turn: the image may claim its output
// name once every image before it has claimed (or given up) its own, or once
// every such image that could take the same name has; the claim's decision is
// run by whichever thread sees that first, so the turn moves on without
// waking each image in turn. The final
// turn: the image may write once every image before it is done; when the image
// is done its collected lines are printed. Between the turns an image's work
// (sampling, reduction, remap) runs alongside the other images'.
//
// An image whose last steps need nothing back (a file put in place, samples
// added to a table) leaves them for its final turn with Finally: its worker
// goes on to another image, and whichever thread completes the turn before it
// runs them and prints its lines. At most a few images per thread wait so.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "strategies/ImageContext.h"

enum class Turn { Naming, Final };

class ImageTurns;

// The work of one image: Index is its queue position; its lines go to Ctx's
// log, which is current on the working thread.
using ImageWork = std::function<void(int Index, ImageContext& Ctx, ImageTurns& Turns)>;

// Runs Work for images 0..Count-1, each with a context of the settings S and
// the run's report Report (null: none). With one thread (or one image) they run one
// after another on the calling thread and print as they go; otherwise on the
// pool, at most one image per thread at a time. Either way a quiet run decides
// at the end of each image, in queue order, whether the lines held since the
// previous image's end (its own and the run's before it) are shown. An exception leaves the images
// after the one that threw unwritten and unprinted, as if the run had stopped
// there, and is thrown again once the images in progress are done.
void WorkImagesInQueueOrder(const RunSettings& S, report::Recorder* Report, int Count, const ImageWork& Work);

class ImageTurns {
 public:
  // The turns of an image worked alone: each is its own at once.
  ImageTurns() = default;
  ImageTurns(const ImageTurns&) = delete;
  ImageTurns& operator=(const ImageTurns&) = delete;

  // Waits for the turn and runs Step in it; false (Step not run) when the run
  // has stopped at an earlier image. A turn is passed once Step returns, the
  // final turn once the image's work is done.
  bool InTurn(Turn T, const std::function<void()>& Step);
  // Runs Decide in the naming turn without waiting to be woken for it: it is
  // run, once every image before this one has been named or given its name
  // up, by whichever thread sees that first, and this returns once it has
  // run; false (Decide not run) when the run has stopped at an earlier image.
  // Decide prints nothing, counts nothing and takes no turn; what it throws
  // is thrown here.
  bool InNamingOrder(const std::function<void()>& Decide);
  // Tells, before the image's work, what its naming decision depends on
  // besides the decisions of images that share one of these words with it
  // (the names and files it claims): a decision is then made as soon as every
  // image before it that shares a word is named, whatever the others do. An
  // image that tells nothing is decided in queue order, and so is every image
  // after it until it is named.
  void NameAhead(std::vector<std::string> Words);
  // Runs Step in the image's final turn without waiting for it: at once for an
  // image worked alone or already in its turn; else once the image's work is
  // done, on whichever thread then holds the turn, while this worker goes on.
  // Step holds what it uses by value or refers to what outlives the run; the
  // work after this call must not depend on what Step does (its lines still
  // follow Step's). Step is not run when the run stopped at an earlier image.
  // HeldBytes: the memory Step holds while it waits.
  void Finally(std::function<void()> Step, size_t HeldBytes = 0);
  // False for an image worked alone, whose turns are its own at once.
  bool WorkedAlongsideOthers() const { return Run != nullptr; }

  struct Shared;
  struct Parked;

 private:
  friend void WorkImagesInQueueOrder(const RunSettings&, report::Recorder*, int, const ImageWork&);
  ImageTurns(Shared* S, int Index, MessageLog* Log, Parked* Left) : Run(S), Index(Index), Log(Log), Left(Left) {}
  void Take(Turn T);
  void PassNaming();
  bool Stopped() const;
  void RunParkedSteps();

  Shared* Run = nullptr;  // null when images run one after another
  int Index = 0;
  MessageLog* Log = nullptr;  // the image's own log
  Parked* Left = nullptr;     // where the steps left for the final turn wait
  bool Held[2] = {false, false};
  bool Passed[2] = {false, false};
};
