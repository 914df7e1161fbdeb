// The portable classifier: an automaton over the bytes of a buffer, one
// table step a byte.  Its states are where the text input stands between
// two bytes (input.cpp), with the parity of the item ends so far; a byte it
// cannot be sure of takes it to `doubt`, which it never leaves.  The table
// is made from the rules below when the program is compiled.
//
// Built for DOS (TAVIK_DOS_SCAN), the step is two instructions a byte in
// 16-bit code: the state in BH and the byte in BL index the table, which
// lies in the code segment so that it takes none of the 64 KB data segment.
#include <array>

#include "files/input/pair_classify.h"

namespace tavik::pairs {

namespace {

constexpr unsigned char CR = 0x0D, LF = 0x0A, QT = 0x22, SP = 0x20, COMMA = 0x2C, NUL = 0x00,
                        MARK = 0x1A;

// Where the text input stands between items and inside them.
enum Stand : std::uint8_t {
  beforeItem,    // only blanks since the last item end (collectText skips spaces)
  afterCrEnd,    // the same, right after a CR that ended an item (consumeLineEnd)
  unquoted,      // inside an unquoted item (collectUnquoted)
  afterLfData,   // inside one, right after an LF that is data
  afterClose,    // after a closing quote, only spaces since (collectQuoted's tail)
  insideQuotes,  // inside a quoted item (collectQuoted)
  stands
};

// The automaton's states: stand + stands * parity, and doubt.
constexpr std::uint8_t doubtState = 2 * stands;
constexpr unsigned states = doubtState + 1;

struct Step {
  Stand next;
  bool ends;   // the byte ends an item
  bool doubt;  // the pass cannot be sure of the buffer
};

constexpr Step endItem(unsigned char b) {
  return {b == CR ? afterCrEnd : beforeItem, true, false};
}
constexpr Step unsure() {
  return {beforeItem, false, true};
}

// One byte, after the text input has come to `stand`.  NUL and 0x1A are
// never sure (readByte ends the data at 0x1A; a NUL is dropped).
constexpr Step step(Stand stand, unsigned char b) {
  if (b == NUL || b == MARK) return unsure();
  switch (stand) {
    case beforeItem:
    case afterCrEnd:
      // The LF right after a CR that ends an item belongs to its line end.
      if (b == LF) return {stand == afterCrEnd ? beforeItem : afterLfData, false, false};
      if (b == SP) return {beforeItem, false, false};
      if (b == QT) return {insideQuotes, false, false};  // a quote opens an item only here
      if (b == COMMA || b == CR) return endItem(b);
      return {unquoted, false, false};
    case unquoted:
    case afterLfData:
      // LFs, and a CR right after them, are dropped: such a CR ends nothing.
      if (b == CR && stand == afterLfData) return unsure();
      if (b == COMMA || b == CR) return endItem(b);
      if (b == LF) return {afterLfData, false, false};
      // A quote inside an unquoted item is data.
      return {unquoted, false, false};
    case afterClose: {
      // After a closing quote and its spaces, a comma or a CR ends the item;
      // any other byte ends it too, unread, and starts the next item.
      if (b == SP) return {afterClose, false, false};
      if (b == COMMA || b == CR) return endItem(b);
      const Step next = step(beforeItem, b);
      return {next.next, true, next.doubt};
    }
    case insideQuotes:
      if (b == QT) return {afterClose, false, false};
      return {insideQuotes, false, false};
    case stands:
      break;
  }
  return unsure();
}

struct Table {
  std::uint8_t next[states][256];
};

constexpr Table makeTable() {
  Table t{};
  for (unsigned s = 0; s < states; ++s) {
    for (unsigned b = 0; b < 256; ++b) {
      if (s == doubtState) {
        t.next[s][b] = doubtState;
        continue;
      }
      const auto stand = static_cast<Stand>(s % stands);
      const bool odd = s >= stands;
      const Step st = step(stand, static_cast<unsigned char>(b));
      t.next[s][b] =
          st.doubt ? doubtState : static_cast<std::uint8_t>(st.next + stands * (odd != st.ends));
    }
  }
  return t;
}

#if defined(TAVIK_DOS_SCAN)
// In the code segment: read only through CS, by runBytes below.
[[gnu::section(".text.tavik_pair_table")]]
#endif
constexpr Table table = makeTable();

Stand standOf(const Carry& c) {
  if (c.inQuotes) return insideQuotes;
  if (c.afterClose) return afterClose;
  if (c.lfData) return afterLfData;
  if (c.beforeItem) return c.crEnd ? afterCrEnd : beforeItem;
  return unquoted;
}

Carry carryOf(Stand s, bool quoted) {
  Carry c;
  c.inQuotes = s == insideQuotes;
  c.afterClose = s == afterClose;
  c.lfData = s == afterLfData;
  c.beforeItem = s == beforeItem || s == afterCrEnd;
  c.crEnd = s == afterCrEnd;
  c.quoted = quoted;
  return c;
}

// Bytes between the states runBytes notes on its way.
constexpr std::size_t markEvery = 16;
constexpr std::size_t marksFor(std::size_t n) {
  return (n + markEvery - 1) / markEvery;
}

// The state after data[0, n) from `state`; marks[k] gets the state before
// byte markEvery * k.
std::uint8_t runBytes(const unsigned char* data, std::size_t n, std::uint8_t state,
                      std::uint8_t* marks) {
#if defined(TAVIK_DOS_SCAN)
  // 16 bytes a round, then one at a time: BL takes the byte, BH the state,
  // and DI walks the marks.
  auto si = static_cast<std::uint16_t>(reinterpret_cast<std::uintptr_t>(data));
  auto di = static_cast<std::uint16_t>(reinterpret_cast<std::uintptr_t>(marks));
  std::uint16_t rounds = static_cast<std::uint16_t>(n / 16),
                rest = static_cast<std::uint16_t>(n % 16);
  std::uint16_t bx = static_cast<std::uint16_t>(state << 8);
  asm volatile(
      "testw %[rounds], %[rounds]\n\t"
      "jz 2f\n"
      "1:\n\t"
      "movb %%bh, (%%di)\n\t"
      "incw %%di\n\t"
      ".irp k, 0,1,2,3,4,5,6,7,8,9,10,11,12,13,14,15\n\t"
      "movb \\k(%%si), %%bl\n\t"
      "movb %%cs:%c[table](%%bx), %%bh\n\t"
      ".endr\n\t"
      "addw $16, %%si\n\t"
      "decw %[rounds]\n\t"
      "jnz 1b\n"
      "2:\n\t"
      "testw %[rest], %[rest]\n\t"
      "jz 4f\n\t"
      "movb %%bh, (%%di)\n"
      "3:\n\t"
      "movb (%%si), %%bl\n\t"
      "incw %%si\n\t"
      "movb %%cs:%c[table](%%bx), %%bh\n\t"
      "decw %[rest]\n\t"
      "jnz 3b\n"
      "4:"
      : "+S"(si), "+D"(di), "+b"(bx), [rounds] "+r"(rounds), [rest] "+r"(rest)
      : [table] "i"(&table)
      : "cc", "memory");
  return static_cast<std::uint8_t>(bx >> 8);
#else
  for (std::size_t k = 0; k < marksFor(n); ++k) {
    marks[k] = state;
    const std::size_t end = markEvery * k + markEvery < n ? markEvery * k + markEvery : n;
    for (std::size_t i = markEvery * k; i < end; ++i) state = table.next[state][data[i]];
  }
  return state;
#endif
}

// The states after each of data[0, n) from `state`, into after[0, n).
void runEach(const unsigned char* data, std::size_t n, std::uint8_t state, std::uint8_t* after) {
#if defined(TAVIK_DOS_SCAN)
  auto si = static_cast<std::uint16_t>(reinterpret_cast<std::uintptr_t>(data));
  auto di = static_cast<std::uint16_t>(reinterpret_cast<std::uintptr_t>(after));
  auto cx = static_cast<std::uint16_t>(n);
  std::uint16_t bx = static_cast<std::uint16_t>(state << 8);
  asm volatile(
      "jcxz 2f\n"
      "1:\n\t"
      "movb (%%si), %%bl\n\t"
      "incw %%si\n\t"
      "movb %%cs:%c[table](%%bx), %%bh\n\t"
      "movb %%bh, (%%di)\n\t"
      "incw %%di\n\t"
      "loop 1b\n"
      "2:"
      : "+S"(si), "+D"(di), "+b"(bx), "+c"(cx)
      : [table] "i"(&table)
      : "cc", "memory");
#else
  for (std::size_t i = 0; i < n; ++i) after[i] = state = table.next[state][data[i]];
#endif
}

// Odd parity: the item ends so far are odd in number.
constexpr bool odd(std::uint8_t state) {
  return state >= stands;
}

}  // namespace

void classifyBytes(const unsigned char* data, std::size_t from, std::size_t count, Carry& carry,
                   Found& found) {
  const unsigned char* const bytes = data + from;
  const std::size_t n = count - from;
  std::uint8_t marks[marksFor(diskBufferSize)];
  const std::uint8_t state = runBytes(bytes, n, standOf(carry), marks);
  found = {};
  if (state == doubtState) {
    found.doubt = true;
    return;
  }
  countBuffers(ScanWay::automaton);
  found.odd = odd(state);
  carry = carryOf(static_cast<Stand>(state % stands), carry.quoted);
  // The last three item ends: the bytes from the last mark on are stepped
  // again, noting where the parity changes (a byte that ends an item, or
  // the byte after a closing quote that ends it unread), then those from
  // the mark before, until three are found.
  for (std::size_t k = marksFor(n); k-- > 0 && found.count < 3;) {
    const std::size_t start = markEvery * k;
    const std::size_t length = start + markEvery < n ? markEvery : n - start;
    std::uint8_t after[markEvery];
    runEach(bytes + start, length, marks[k], after);
    for (std::size_t i = length; i-- > 0 && found.count < 3;) {
      if (odd(after[i]) != odd(i == 0 ? marks[k] : after[i - 1])) {
        found.last[found.count++] = static_cast<std::uint16_t>(from + start + i);
      }
    }
  }
}

}  // namespace tavik::pairs
