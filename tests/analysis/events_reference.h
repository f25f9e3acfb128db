#pragma once
// Event detection as computed before its rewrite (tests only).
#include "analysis/uErrorDetect.h"

namespace frozen {
void DetectEvents(TPIDEventArray &AEvents, const QVector<TDateTime> &ATimes,
                  const QVector<double> &APV, const QVector<double> &ASV,
                  double AMinDurationSec, const QVector<double> &AMV, int ACount,
                  const TTagVariable *ATag);
} // namespace frozen
