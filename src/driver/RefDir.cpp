// Output sizes taken from older versions of the textures in a reference directory.
#include "driver/RefDir.h"

#include <cstdio>
#include <string>

#include "base/MessageLog.h"
#include "base/Platform.h"
#include "base/ProgramSettings.h"
#include "strategies/Strategies.h"
#include "TextureClass/TextureClass.h"

namespace {

// Old references are PCX files: an input named *.bmp (any case) is looked up
// under the same name with the extension pcx; other names as they are.
std::string ReferenceName(const std::string& InFileName) {
  std::string name = BareFileName(InFileName);
  const size_t n = name.size();
  if (n > 4 && name[n - 4] == '.' && UpCase(name[n - 3]) == 'B' && UpCase(name[n - 2]) == 'M' &&
      UpCase(name[n - 1]) == 'P')
    name.replace(n - 3, 3, "pcx");
  return name;
}

}  // namespace

char UpCase(char Letter) {
  if (Letter >= 'a' && Letter <= 'z') return static_cast<char>(Letter - 32);
  return Letter;
}

void GetSizesFromRefDir() {
  for (int k = 0; k < ProgramBatch().MultiFile; ++k) {
    Texture& tex = TextureList[k];
    Texture Reference;
    const std::string Name = ReferenceName(tex.InFileName);
    Reference.InFileName = RefDir.empty() ? Name : RefDir + "/" + Name;
    if (Reference.ReadTextureFile()) {
      tex.DestScaleX = Reference.ImageWidth;
      tex.DestScaleY = Reference.ImageHeight;
      std::printf(" Using destination sizes from old PCX file:  %i x %i \n", Reference.ImageWidth,
                  Reference.ImageHeight);
      Reference.SleepTexture();
    } else {
      std::printf("Could not find reference PCX for:  %s  from  %s \n", EscapeControls(Name, false).c_str(),
                  EscapeControls(Reference.InFileName, false).c_str());
    }
  }
}

void ReportReferenceMismatches() {
  for (int k = 0; k < ProgramBatch().MultiFile; ++k) {
    const Texture& tex = TextureList[k];
    if (tex.DestScaleX == 0 || tex.DestScaleY == 0)
      std::printf(" FOUND NO MATCHING .PCX file for: %s \n", EscapeControls(tex.InFileName, false).c_str());
  }
  // The palette sample that follows shows the last queued record.
  if (ProgramBatch().MultiFile > 0) PaletteSampleSource = &TextureList[static_cast<size_t>(ProgramBatch().MultiFile) - 1];
}
