#pragma once
// Axis ranges that follow the data as far as QCustomPlot's axes reach.
class QCustomPlot;
class QCPAxis;

// The largest magnitude of an axis bound: a range within ±this takes any span an axis takes
// (QCustomPlot refuses a range past QCPRange::maxRange and keeps the old one).
double AxisReach();

// Sets the range of the axis, clamped to its reach; a range of no width beyond the reach
// shows the last stretch of it before the edge.
void SetAxisRangeWithin(QCPAxis *AAxis, double ALower, double AUpper);

// rescaleAxes(AOnlyVisible), then every axis whose data reach past what QCustomPlot takes is
// set to the data's range clamped to the reach, so that it shows as much of them as it can
// instead of its old range. Points that are not finite (an overflowed difference) do not
// widen it.
void RescaleAxesWithin(QCustomPlot *AChart, bool AOnlyVisible = false);
