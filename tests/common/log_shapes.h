// Upload logs of the shapes the log scan meets, for the tests and the
// benchmarks: whole lines, from a seed, of about the size asked for.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <random>
#include <string>
#include <string_view>

namespace tavik::logs {

enum class Shape {
  plain,        // First,Last CR LF, names of 4 to 12 letters
  quoted,       // "First","Last" CR LF
  mixed,        // some items quoted with a comma inside ("SMITH, JR"), others plain (O'HARA)
  spaced,       // SMITH, JOHN: a blank after the comma
  longNames,    // names of 40 to 60 letters
  lfOnly,       // First,Last LF: the lines run together
  indented,     // tabs or blanks before items
  quotedComma,  // "Mary 1","Van, Dyke": quoted items, a blank and a comma inside
  blankQuoted,  //   "Mary, Ann" , "Smith": blanks before and after quoted items
  crOnly,       // First,Last CR
  // Quotes the text input reads as data, and items a byte after a closing
  // quote ends:
  quotedLf,       // "First","Last" LF: each line's first item starts with the LF
  tabQuoted,      // TAB "First", TAB "Last": quotes after tabs are data
  blankQuotedLf,  //   "Mary, Ann" , "Smith" LF
  mixedEnds,      // "First","Last", each line ending in LF or CR LF at random
};

inline constexpr std::array<Shape, 14> allShapes = {
    Shape::plain,    Shape::quoted,    Shape::mixed,         Shape::spaced,      Shape::longNames,
    Shape::lfOnly,   Shape::indented,  Shape::quotedComma,   Shape::blankQuoted, Shape::crOnly,
    Shape::quotedLf, Shape::tabQuoted, Shape::blankQuotedLf, Shape::mixedEnds};

inline std::string_view shapeName(Shape s) {
  constexpr std::array<std::string_view, 14> names = {
      "plain",     "quoted",     "mixed",           "spaced",       "long_names",
      "lf_only",   "indented",   "quoted_comma",    "blank_quoted", "cr_only",
      "quoted_lf", "tab_quoted", "blank_quoted_lf", "mixed_ends"};
  return names[static_cast<std::size_t>(s)];
}

class LogMaker {
 public:
  explicit LogMaker(std::uint32_t seed) : rng_(seed) {}

  std::string name(std::size_t shortest, std::size_t longest) {
    std::string n(pick(shortest, longest), 'A');
    for (char& c : n) c = static_cast<char>('A' + pick(0, 25));
    return n;
  }

  std::string line(Shape shape) {
    switch (shape) {
      case Shape::plain:
        return join({name(4, 12), ",", name(4, 12), "\r\n"});
      case Shape::quoted:
        return join({"\"", name(4, 12), "\",\"", name(4, 12), "\"\r\n"});
      case Shape::mixed:
        return join({mixedItem(), ",", mixedItem(), "\r\n"});
      case Shape::spaced:
        return join({name(4, 12), ", ", name(4, 12), "\r\n"});
      case Shape::longNames:
        return join({name(40, 60), ",", name(40, 60), "\r\n"});
      case Shape::lfOnly:
        return join({name(4, 12), ",", name(4, 12), "\n"});
      case Shape::indented:
        return join({blanks(), name(4, 12), ",", blanks(), name(4, 12), "\r\n"});
      case Shape::quotedComma:
        return join({"\"", name(3, 8), " ", std::to_string(pick(1, 99)), "\",\"", name(2, 5), ", ",
                     name(3, 8), "\"\r\n"});
      case Shape::blankQuoted:
        return join({"  \"", name(3, 8), ", ", name(3, 8), "\" , \"", name(4, 12), "\"\r\n"});
      case Shape::crOnly:
        return join({name(4, 12), ",", name(4, 12), "\r"});
      case Shape::quotedLf:
        return join({"\"", name(4, 12), "\",\"", name(4, 12), "\"\n"});
      case Shape::tabQuoted:
        return join({"\t\"", name(4, 12), "\",\t\"", name(4, 12), "\"\r\n"});
      case Shape::blankQuotedLf:
        return join({"  \"", name(3, 8), ", ", name(3, 8), "\" , \"", name(4, 12), "\"\n"});
      case Shape::mixedEnds:
        return join({"\"", name(4, 12), "\",\"", name(4, 12), pick(0, 1) == 0 ? "\"\n" : "\"\r\n"});
    }
    return {};
  }

  // Whole lines of `shape` up to about `size` bytes, a log with a last pair.
  std::string log(Shape shape, std::size_t size) {
    std::string out;
    out.reserve(size + 128);
    std::size_t lines = 0;
    while (out.size() < size || wantsAnotherLine(shape, lines)) {
      out += line(shape);
      ++lines;
    }
    if (endsWithoutLf(shape)) out.pop_back();
    // (A last LF after a closing quote would start one more item.)
    if (shape == Shape::mixedEnds && out[out.size() - 2] != '\r') out.insert(out.size() - 1, "\r");
    return out;
  }

  // The lines of an LF-only log run together: n lines hold n + 1 items, so
  // it gets an odd number of lines.  After the first line of blank_quoted_lf,
  // the comma inside quotes ends an item (the quote after the LF is data):
  // n lines hold 3n - 1 items, so it too gets an odd number.
  static bool wantsAnotherLine(Shape shape, std::size_t lines) {
    return (shape == Shape::lfOnly || shape == Shape::blankQuotedLf) && lines % 2 == 0;
  }
  // After a closing quote, a last LF would start one more item, which has
  // no partner: those logs end on the quote.
  static bool endsWithoutLf(Shape shape) {
    return shape == Shape::quotedLf || shape == Shape::blankQuotedLf;
  }
  // The pairs of a log of n lines.
  static std::size_t pairsIn(Shape shape, std::size_t lines) {
    if (shape == Shape::lfOnly) return (lines + 1) / 2;
    if (shape == Shape::blankQuotedLf) return (3 * lines - 1) / 2;
    return lines;
  }

  std::size_t pick(std::size_t low, std::size_t high) {
    return std::uniform_int_distribution<std::size_t>(low, high)(rng_);
  }

 private:
  std::string mixedItem() {
    switch (pick(0, 2)) {
      case 0:
        return join({"\"", name(3, 8), ", ", name(2, 3), "\""});
      case 1:
        return join({name(1, 3), "'", name(3, 8)});
      default:
        return name(3, 9);
    }
  }
  // (Pieces appended one by one: chains of operator+ on strings draw a false
  // overlap warning from some optimising compilers.)
  static std::string join(std::initializer_list<std::string> pieces) {
    std::string out;
    for (const std::string& p : pieces) out += p;
    return out;
  }
  std::string blanks() {
    static constexpr std::array<std::string_view, 4> choices = {"\t", " ", "  ", "\t "};
    return std::string(choices[pick(0, choices.size() - 1)]);
  }

  std::mt19937 rng_;
};

}  // namespace tavik::logs
