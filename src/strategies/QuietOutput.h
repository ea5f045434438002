// Quiet runs (-quiet): while the images are worked on, standard output goes to
// a hidden buffer; the lines of an image that failed are passed on to the real
// standard output, all others dropped. With standard error on a terminal, a
// one-line progress count is redrawn there.
#pragma once

class Texture;

// Starts holding standard output back (the calling thread owns the quiet run).
void StartQuietOutput();

// Whether a quiet run holds standard output back now.
bool QuietOutputOn();

// Ends it: the lines held since the last image start are passed on when
// something failed after it, or when ShowHeld; standard output is restored.
void StopQuietOutput(bool ShowHeld = false);

// While it lives, images are worked on in queue turns (on the pool's threads
// or one after another): the lines are no longer cut where an image begins,
// but by NoteImageDone.
class QuietImages {
 public:
  QuietImages();
  ~QuietImages();
  QuietImages(const QuietImages&) = delete;
  QuietImages& operator=(const QuietImages&) = delete;

 private:
  bool Was;
};

// In image Index's final turn (of Count, in queue order, its lines just
// printed): the lines held since the previous image's are passed on when
// Failed, else dropped; the progress count is redrawn.
void NoteImageDone(int Index, int Count, bool Failed);

// An image's work begins (it is announced or read; both for one record are one
// start): the lines held since the previous start are passed on if an image
// failed meanwhile; the progress count is redrawn.
// Does nothing unless a quiet run is on and this is its thread.
void NoteImageStart(const Texture& Tex);
