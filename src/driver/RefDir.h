// Output sizes taken from older versions of the textures in a reference directory.
#pragma once

// Gives every queued record the size of its reference picture, where one is found.
void GetSizesFromRefDir();

// Names the queued records that got no size from a reference.
void ReportReferenceMismatches();

char UpCase(char Letter);
