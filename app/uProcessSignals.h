#pragma once
// Process-wide signal dispositions the program sets before anything else runs.

// A write past the file-size limit (ulimit -f) then fails with EFBIG, which the writer
// reports like a full disk, instead of the signal ending the program.
void IgnoreFileSizeSignal();
