// Sunrise and sunset by the almanac method for official sunrise and sunset (zenith 90°50').

#include <cmath>

#include "calendar/calendar.h"

namespace kestrel {
namespace {

constexpr double Radians = 0.017453292;  // per degree
constexpr double Pi = 3.14159256;        // 180 * Radians

double SinDeg(double degrees) {
  return std::sin(degrees * Radians);
}
double CosDeg(double degrees) {
  return std::cos(degrees * Radians);
}

struct SunPosition {
  double RightAscension;  // hours
  double SinDeclination;
  double CosDeclination;
};

// The sun's place at t, days of the year.
SunPosition PositionAt(double t) {
  double m = 0.9856 * t - 3.289;
  double l = m + 1.916 * SinDeg(m) + 0.020 * SinDeg(2 * m) + 282.634;
  while (l > 360) l -= 360;
  int quadrant = l <= 90 ? 1 : l <= 180 ? 2 : l <= 270 ? 3 : 4;

  double x = 0.91746 * Tangent(l * Radians);
  double ra = std::atan(x) / Radians;
  if (x < 0) {
    if (quadrant == 2) ra += 180;
    if (quadrant == 4) ra += 360;
  } else if (quadrant == 3) {
    ra += 180;
  }

  SunPosition position{};
  position.RightAscension = ra / 15;
  position.SinDeclination = 0.39782 * SinDeg(l);
  position.CosDeclination = std::sqrt(1 - position.SinDeclination * position.SinDeclination);
  return position;
}

// Local clock time for an hour angle of `hourAngle` hours at t.
double LocalTimeAt(double hourAngle, double t, const SunPosition& position, double lngHour,
                   int timeZone, int dstHours) {
  double localMean = hourAngle + position.RightAscension - 0.06571 * t - 6.622;
  while (localMean < 0) localMean += 24;
  while (localMean > 24) localMean -= 24;
  double universal = localMean - lngHour;
  return universal + timeZone + dstHours;
}

// Day of the year, with divisibility by 4 as the only leap-year rule.
int DayOfYear(int year, int month, int day) {
  int n1 = 275 * month / 9;
  int n2 = (month + 9) / 12;
  int n3 = 1 + (year - 4 * (year / 4) + 2) / 3;
  return n1 - n2 * n3 + day - 30;
}

}  // namespace

double Tangent(double x) {
  return std::sin(x) / std::cos(x);
}

double ArcCosine(double x) {
  if (x <= -1) return Pi;
  if (x >= 1) return 0;
  if (x == 0) return Pi / 2;
  double a = std::atan(std::sqrt(1 - x * x) / x);
  if (a < 0) a += Pi;
  return a;
}

double SunTime(SunEvent event, int year, int month, int day, double latitude, double longitude,
               int timeZone, int dstHours) {
  int n = DayOfYear(year, month, day);
  double lngHour = longitude / 15;
  double t = n + ((event == SunEvent::Sunrise ? 6 : 18) - lngHour) / 24;
  SunPosition position = PositionAt(t);

  double cosH = (-0.01454 - position.SinDeclination * SinDeg(latitude)) /
                (position.CosDeclination * CosDeg(latitude));

  if (cosH < -1) {
    // The sun does not set. Sunrise goes before the start of the day and sunset after its
    // end, at the solar midnights a day either side, so that the whole day is light.
    double t0 = n - lngHour / 24;
    double midnight = LocalTimeAt(12, t0, PositionAt(t0), lngHour, timeZone, dstHours);
    midnight -= 24 * std::floor(midnight / 24);
    return event == SunEvent::Sunrise ? midnight - 24 : midnight + 24;
  }
  if (!(cosH <= 1)) {
    // The sun does not rise. Both events fall at solar noon, one and the same time for
    // both, so that no time of the day is light.
    double t12 = n + (12 - lngHour) / 24;
    return LocalTimeAt(0, t12, PositionAt(t12), lngHour, timeZone, dstHours);
  }

  double h = ArcCosine(cosH) / Radians;
  h = event == SunEvent::Sunrise ? (360 - h) / 15 : h / 15;
  return LocalTimeAt(h, t, position, lngHour, timeZone, dstHours);
}

}  // namespace kestrel
