// SPDX-License-Identifier: MIT
// The routines that keep no state run in many threads at once and give the
// same bits as in one thread; tconv runs in many threads at once once tcset
// has run. Under ThreadSanitizer this also shows that none of them touches
// shared state.
#include <gtest/gtest.h>
#include <osmil1.h>

#include <cstring>
#include <ctime>
#include <thread>
#include <vector>

#include "robustness/robustness_support.hpp"

namespace {

using osmil1_test::Inputs;

constexpr int kThreads = 8;
constexpr int kInputs = 4000;

// The results of every numeric routine for input i, as a list of doubles.
std::vector<double> results(int i, const std::vector<double>& in) {
  std::vector<double> out;
  const double a = in[static_cast<std::size_t>(4 * i)];
  const double b = in[static_cast<std::size_t>(4 * i + 1)];
  const double c = in[static_cast<std::size_t>(4 * i + 2)];
  const double rjd = in[static_cast<std::size_t>(4 * i + 3)];
  const double pos[3] = {a, b, c};

  double geo[3], partials[9];
  ctogd(pos, geo, partials, rjd);
  out.insert(out.end(), geo, geo + 3);
  out.insert(out.end(), partials, partials + 9);
  osmi_ctogd_n(1, pos, geo, partials, rjd);
  out.insert(out.end(), geo, geo + 3);
  const double obs[3] = {0.7, -1.3, 250.0};
  double topo[3];
  ctotc(pos, obs, topo, partials, rjd);
  out.insert(out.end(), topo, topo + 3);
  const double posvel[6] = {a, b, c, 7000.0, -300.0, 100.0};
  const double att[3] = {0.01, -0.02, 0.03}, view[2] = {0.2, -0.1};
  double point[3] = {0.0, 0.0, 0.0};
  out.push_back(locate(posvel, att, view, point));
  out.insert(out.end(), point, point + 3);

  double eps = 0.0, epsdot = 0.0, sun[3] = {0.0, 0.0, 0.0};
  obliq(&eps, &epsdot, rjd);
  out.insert(out.end(), {eps, epsdot, gmha(rjd), gmhadot(rjd)});
  out.push_back(eanom(nullptr, rjd, 0.3));
  out.push_back(sunpos(sun, nullptr, rjd));
  out.insert(out.end(), sun, sun + 3);
  out.push_back(tconv("utc:tdt", nullptr, rjd));
  out.push_back(tconv("ut1:utc", nullptr, rjd));

  struct tm t{};
  const double day = 50000.0 + static_cast<double>(i) * 1.37;
  jultotm(&t, day);
  out.insert(out.end(), {double(t.tm_year), double(t.tm_mon), double(t.tm_mday),
                         double(t.tm_hour), double(t.tm_min), double(t.tm_sec), tmtojul(&t)});
  int idate = 0, itime = 0, y = 0, m = 0, d = 0;
  jultoi(&idate, &itime, day);
  caldat(2400000 + i * 97, &y, &m, &d);
  out.insert(out.end(), {double(idate), double(itime), itojul(idate, itime), double(y), double(m),
                         double(d), double(julday(y, m, d)), double(daysInYear(y)),
                         double(daysInMonth(y, m)), double(getJulianDay(y, m, d))});
  getCalDay(y, i % 400, &m, &d);
  out.insert(out.end(), {double(m), double(d)});
  return out;
}

TEST(Threads, StatelessRoutinesGiveTheBitsOfOneThread) {
  ASSERT_EQ(tcset("ut1-utc", nullptr, 0.25), 0);  // before any thread starts
  Inputs gen(11);
  std::vector<double> in(4 * kInputs);
  for (int i = 0; i < kInputs; ++i) {
    for (int k = 0; k < 3; ++k) in[static_cast<std::size_t>(4 * i + k)] = gen.any(6378136.3);
    in[static_cast<std::size_t>(4 * i + 3)] = gen.any(51545.0);
  }
  std::vector<std::vector<double>> serial;
  for (int i = 0; i < kInputs; ++i) serial.push_back(results(i, in));

  std::vector<int> mismatches(kThreads, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      // Each thread walks the inputs from its own starting point.
      for (int k = 0; k < kInputs; ++k) {
        const int i = (k + t * kInputs / kThreads) % kInputs;
        const std::vector<double> got = results(i, in);
        const std::vector<double>& want = serial[static_cast<std::size_t>(i)];
        for (std::size_t j = 0; j < got.size(); ++j) {
          if (!osmil1_test::same_bits(got[j], want[j])) ++mismatches[static_cast<std::size_t>(t)];
        }
      }
    });
  }
  for (std::thread& th : threads) th.join();
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(mismatches[static_cast<std::size_t>(t)], 0) << t;
  ASSERT_EQ(tcset("ut1-utc", nullptr, 0.0), 0);
}

}  // namespace
