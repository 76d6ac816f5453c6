#pragma once
// The benchmarks' table: our figure, each peer's from the same run, and ours/peer.

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ostream>
#include <string>
#include <vector>

namespace ostrel::bench {

// The value below which a share `p` of the values lie (nearest rank); NaN for none.
inline double percentile(std::vector<double> values, double p) {
  if (values.empty())
    return std::nan("");
  std::sort(values.begin(), values.end());
  const auto at = static_cast<std::size_t>(std::ceil(p * static_cast<double>(values.size()))) - 1;
  return values[std::min(at, values.size() - 1)];
}

class Table {
 public:
  // names[0] is ours; the others are peers.
  explicit Table(std::vector<std::string> names) : names_(std::move(names)) {}

  void add(std::string figure, std::vector<double> values, bool higher_is_better) {
    rows_.push_back({std::move(figure), std::move(values), higher_is_better});
  }

  void print(std::ostream& out) const {
    out << "| figure (better: ↑ higher, ↓ lower) | " << names_[0] << " |";
    for (std::size_t i = 1; i < names_.size(); ++i)
      out << " " << names_[i] << " | ratio |";
    out << "\n|---|---|";
    for (std::size_t i = 1; i < names_.size(); ++i)
      out << "---|---|";
    out << "\n";
    for (const auto& row : rows_) {
      out << "| " << row.figure << (row.higher_is_better ? " ↑" : " ↓") << " | "
          << number(row.values[0]) << " |";
      for (std::size_t i = 1; i < row.values.size(); ++i) {
        out << " " << number(row.values[i]) << " | " << number(row.values[0] / row.values[i], 2)
            << " |";
      }
      out << "\n";
    }
  }

 private:
  struct Row {
    std::string figure;
    std::vector<double> values;
    bool higher_is_better;
  };
  static std::string number(double value, int decimals = -1) {
    if (!std::isfinite(value))
      return "n/a";
    if (decimals < 0)
      decimals = std::fabs(value) >= 100 ? 0 : std::fabs(value) >= 10 ? 1 : 2;
    char text[64];
    std::snprintf(text, sizeof text, "%.*f", decimals, value);
    return text;
  }
  std::vector<std::string> names_;
  std::vector<Row> rows_;
};

}  // namespace ostrel::bench
