// The ways of a vector classifier through a buffer, over the masks of one
// instruction set.  Included by pair_masks.cpp once for each, inside the
// namespace of that instruction set, after its mask layer: Bytes (one
// 64-byte word in registers, or a byte-wise truth value of each of its
// bytes), load, matches, either, both, butNot, any, bits (one bit a byte),
// prefixXor, stopsOf (the NULs and 0x1As), commasOrCrs, endsOrBlanks
// (commas, CRs, LFs and spaces), Seen (whether the truth values of words
// held any: noneSeen, seen, any), Stops (whether words held NULs and 0x1As,
// or those and CRs: noStops, stopsSeen, stopsOrCrsSeen, any); and
// TAVIK_WAY, how the ways through whole buffers are compiled (inline into
// the classifier, or each out of line).  The rules are those of
// pair_rules.h.
//
// A buffer goes the word by word way, which applies every rule to every
// word, unless it is a full buffer that one of the ways through whole
// buffers takes (a batch of full buffers goes as one; "a buffer" below is
// either): each asks of the buffer a condition, tested once for the
// buffer, under which some rules have nothing to do, and then builds only
// the masks the others need.  A way gives the item ends and carries the
// word by word way would give, or refuses the buffer.

using namespace rules;

// The masks of a word, with `stop` for the NULs and 0x1As.
inline Masks wordMasks(const Bytes& b, std::uint64_t stop) {
  return {bits(matches(b, COMMA)), bits(matches(b, CR)), bits(matches(b, QT)),
          bits(matches(b, SP)),    bits(matches(b, LF)), stop,
          bits(matches(b, TAB))};
}

inline Masks wordMasks(const Bytes& b) {
  return wordMasks(b, bits(stopsOf(b)));
}

// The rules of one word (pair_rules.h), the prefix xor of the first guess
// from this instruction set.
inline std::uint64_t wordEnds(const Masks& m, std::uint64_t outside, unsigned last, Carry& c,
                              std::uint64_t& doubt, std::uint64_t& unusual) {
  if ((m.quote | c.inQuotes | c.afterClose) == 0) {
    return quoteFreeWordEnds(m, outside, last, c, doubt);
  }
  const std::uint64_t toggles = firstToggles(m, c);
  return quotedWordEnds(m, toggles, prefixXor(toggles), outside, last, c, doubt, unusual);
}

inline void restrict(Masks& m, std::uint64_t region) {
  m.comma &= region;
  m.cr &= region;
  m.quote &= region;
  m.space &= region;
  m.lf &= region;
  m.stop &= region;
  m.tab &= region;
}

// Every rule on every word of data[from, count), which is whole buffers
// from the start when `full`.  Kept out of line: inlined, it would take the
// registers of the ways through whole buffers beside it.
template <bool full>
[[gnu::noinline]] void wordsWay(const unsigned char* data, std::size_t from, std::size_t count,
                                Carry& carry, Words& out) {
  if (full) from = 0;
  Carry c = carry;
  std::uint64_t doubt = 0, parity = 0, unusual = 0;
  // In whole buffers a NUL or 0x1A anywhere leaves them all in doubt, so
  // they are or-ed over the buffers and tested once.
  Stops stops = noStops();
  for (std::size_t w = from / wordBytes; w * wordBytes < count; ++w) {
    const Bytes b = load(data + wordBytes * w);
    if (full) stops = stopsSeen(stops, b);
    Masks m = full ? wordMasks(b, 0) : wordMasks(b);
    std::uint64_t region = ~std::uint64_t{0};
    unsigned last = wordBytes - 1;
    if (!full && partialWord(w, from, count)) {
      region = regionBits(w, from, count);
      last = lastBit(w, count);
      restrict(m, region);
    }
    out.ends[w] = wordEnds(m, ~region, last, c, doubt, unusual);
    parity ^= out.ends[w];
  }
  // The guess for the next full buffer: past the ways with quotes while
  // the buffers hold what they refuse.
  c.pastQuoteWays = unusual != 0;
  carry = c;
  if (full && any(stops)) doubt = 1;
  out.doubt = doubt;
  out.parity = parity;
}

// Whether the byte before each byte of the word at p is an LF that is data:
// an LF not right after a CR.  In the buffers this is asked of, every CR
// outside quotes ends an item, and the LF right after one belongs to its
// line end (consumeLineEnd); any other LF is data (collectUnquoted).
inline Bytes afterLfData(const unsigned char* p) {
  return butNot(matches(load(p - 1), LF), matches(load(p - 2), CR));
}

// afterLfData of the first word of a call, one bit a byte, where the bytes
// before may be none the pass read (the first buffer of a pass): bit 1 from
// the carries (the first byte an LF, after no CR that ends an item:
// `crEnd`); bit 0, after the byte before the call, is left to the caller.
inline std::uint64_t afterLfDataFirst(const unsigned char* data, std::uint64_t crEnd) {
  const std::uint64_t second = data[0] == LF && crEnd == 0 ? 2 : 0;
  return (bits(afterLfData(data)) & ~std::uint64_t{3}) | second;
}

// The test of quotesAreData (below) once a quote comes right after a comma,
// a CR, an LF or a space: whether one does after any of them but an LF
// that is data.  (A quote first in a call is the caller's test.)
[[gnu::noinline]] bool quoteOpensAfterLineEnd(const unsigned char* data, bool callStart,
                                              std::uint64_t crEnd) {
  for (std::size_t w = 0; w < bufferWords; ++w) {
    const unsigned char* const p = data + wordBytes * w;
    const Bytes mayOpen = both(matches(load(p), QT), endsOrBlanks(load(p - 1)));
    const std::uint64_t opens = w == 0 && callStart
                                    ? bits(mayOpen) & ~(afterLfDataFirst(data, crEnd) | 1)
                                    : bits(butNot(mayOpen, afterLfData(p)));
    if (opens != 0) return true;
  }
  return false;
}

// Whether every quote of a full buffer, entered outside quotes and not
// right after a closing one, is data.  collectText: a quote opens an item
// only at an item start, the first byte after an item end (a comma or a CR)
// and its blanks (spaces, the LF of a line end); anywhere else it lies in an
// unquoted item, which runs to the next comma or CR whatever quotes it holds
// (collectUnquoted), so no quote closes one either.  So the quotes are data
// when none comes right after a comma, a CR, a space or an LF that is no
// line end, nor first in the buffer after an item end.  An LF that is data
// (not right after a CR: the buffer is refused where a CR comes after one)
// lies in an unquoted item, or begins one, so a quote right after it is
// data too: LF-only lines whose quoted first item follows an unquoted one.
// `callStart`: the buffer is the first of the call, where the bytes before
// may be none the pass read (the first buffer of a pass), so the carries
// decide on a quote first in it (Carry::beforeItem) and on one after an LF
// first in it (Carry::crEnd); elsewhere the bytes before tell.  (Tested a
// word at a time: a buffer with quotes that open items mostly has one in
// its first word.  Out of line: inlined into the quote-free way, its loads
// went through the stack.)
[[gnu::noinline]] bool quotesAreData(const unsigned char* data, bool callStart,
                                     std::uint64_t beforeItem, std::uint64_t crEnd) {
  if (callStart && beforeItem != 0 && data[0] == QT) return false;
  for (std::size_t w = 0; w < bufferWords; ++w) {
    const unsigned char* const p = data + wordBytes * w;
    if (any(both(matches(load(p), QT), endsOrBlanks(load(p - 1))))) {
      return !quoteOpensAfterLineEnd(data, callStart, crEnd);
    }
  }
  return true;
}

// Whether a CR of the words of data[from, bytes) comes right after an LF
// that is data (afterLfData), which collectUnquoted drops with it.  (An LF
// not right after a CR inside quotes, then a CR, is taken for one too.)
// For the first word, afterLfDataFirst with the carries' `crEnd`; a CR first
// after an LF that is data is the caller's test.
[[gnu::noinline]] bool crAfterLfData(const unsigned char* data, std::size_t from, std::size_t bytes,
                                     std::uint64_t crEnd) {
  Seen found = noneSeen();
  for (std::size_t w = from / wordBytes; w < bytes / wordBytes; ++w) {
    const unsigned char* const p = data + wordBytes * w;
    const Bytes cr = matches(load(p), CR);
    if (w == 0) {
      if ((bits(cr) & afterLfDataFirst(data, crEnd)) != 0) return true;
    } else {
      found = seen(found, both(cr, afterLfData(p)));
    }
  }
  return any(found);
}

// A full buffer whose quotes, if any, are data (quotesAreData), entered
// outside quotes and not right after a closing one: every comma and CR ends
// an item, and only the item-end mask is built a word.  It asks that no CR
// come right after an LF that is data (tested by crAfterLfData when a CR
// comes right after any LF: blank lines, CR LF CR LF, are taken), no NUL or
// 0x1A.  The carries are the rules of the last word, where a quote that is
// data is a byte like any other in its item.  In a batch, the buffers
// before the first with a quote that may open an item are taken, and the
// rest left to the other ways.
TAVIK_WAY std::size_t quoteFreeWay(const unsigned char* data, std::size_t bytes, Carry& carry,
                                   Words& out) {
  // An LF that is data, then a CR, across the start of the buffer.
  if (carry.lfData != 0 && data[0] == CR) return 0;
  // Quotes (seen over one buffer), a CR right after an LF, and NUL and 0x1A.
  Seen quotes = noneSeen(), lfThenCr = noneSeen();
  Stops stops = noStops();
  std::uint64_t parity = 0;
  for (std::size_t first = 0; first < bytes / wordBytes; first += bufferWords) {
    for (std::size_t w = first; w < first + bufferWords; ++w) {
      const unsigned char* const p = data + wordBytes * w;
      const Bytes b = load(p);
      const Bytes cr = matches(b, CR);
      quotes = seen(quotes, matches(b, QT));
      // From the bytes loaded one further back (the byte before the buffer
      // too, which only sends the buffer to crAfterLfData).
      lfThenCr = seen(lfThenCr, both(cr, matches(load(p - 1), LF)));
      stops = stopsSeen(stops, b);
      out.ends[w] = bits(either(cr, matches(b, COMMA)));
      parity ^= out.ends[w];
    }
    if (any(quotes)) {
      if (!quotesAreData(data + wordBytes * first, first == 0, carry.beforeItem, carry.crEnd)) {
        // The buffers before this one, if any, are taken.
        carry.quoted = true;
        if (first == 0) return 0;
        bytes = wordBytes * first;
        parity = 0;
        for (std::size_t w = 0; w < first; ++w) parity ^= out.ends[w];
        break;
      }
      quotes = noneSeen();
    }
  }
  if (any(stops)) return 0;
  if (any(lfThenCr) && crAfterLfData(data, 0, bytes, carry.crEnd)) return 0;
  const unsigned char lastByte = data[bytes - 1];
  if (lastByte != SP && lastByte != LF) {
    // What wordEnds leaves after a last byte that is not blank: an item
    // has started unless that byte ended one.
    carry.beforeItem = lastByte == COMMA || lastByte == CR ? 1 : 0;
    carry.crEnd = lastByte == CR ? 1 : 0;
    carry.lfData = 0;
  } else {
    // What the last word leaves depends on no word before it, unless all
    // its bytes but the first are blanks or LFs.  (Its rules are those of
    // a word without quotes: the buffer has none, entered outside quotes.)
    const Masks m = wordMasks(load(data + bytes - wordBytes));
    if ((~(m.space | m.lf) >> 1) == 0) return 0;
    Carry c = carry;
    std::uint64_t doubt = 0;
    quoteFreeWordEnds(m, 0, wordBytes - 1, c, doubt);
    if (doubt != 0) return 0;
    carry.beforeItem = c.beforeItem;
    carry.crEnd = c.crEnd;
    carry.lfData = c.lfData;
  }
  // Where the text input stands is all in the carries now: not what the way
  // with quotes that are data carried of an unquoted item it read by toggles
  // (Carry::pastQuoteWays, bits 1 and 2).
  carry.pastQuoteWays &= ~std::uint64_t{6};
  out.doubt = 0;
  out.parity = parity;
  return bytes;
}

// A full buffer whose every LF follows a CR, entered not right after an LF
// that is data: every LF is then a line end or inside quotes, so the rules
// go without the LF and CR masks, with the LFs among the blanks (an LF after
// a closing quote follows a CR, which ends the run of blanks first).  It
// asks too that the buffer hold no NUL or 0x1A.
//
// With `blanks`, the quote rules are quotesAmongBlanks.  Without, it asks
// more: every opening quote right after an item end, a line end or a
// closing quote, every closing one right before an item end or a quote,
// and a last byte that is no space.  (A quote right after a closing one
// ends its item unread, collectQuoted, and opens the next: the end is
// marked at it.)
// Blanks then change nothing the rules decide, what a word leaves is what
// its last byte shows, and the rules reduce to tests of neighbouring bytes.
// Whether the buffer had blanks beside its quotes goes to the next one as a
// guess (Carry::blanks): without, on the whole buffer, with, on its last
// word.
//
// In a batch it stops after a buffer without quotes that leaves the text
// input outside quotes, on a last byte that is no blank: the buffers after
// it go back to the quote-free way, which a log with a quoted line here and
// there mostly takes.  (The ways with quotes that are data do the same.)
// And it refuses a batch at the end of its first buffer when it would
// refuse that one.
template <bool blanks>
TAVIK_WAY std::size_t withQuotesWay(const unsigned char* data, std::size_t bytes, Carry& carry,
                                    Words& out) {
  const std::size_t words = bytes / wordBytes;
  Carry c = carry;
  std::uint64_t doubt = data[0] == LF && carry.crEnd == 0 ? 1 : 0;
  std::uint64_t parity = 0, quotes = 0, spread = 0;
  std::uint64_t seps = c.beforeItem << 63, close = c.afterClose << 63;
  BlankRuns runs{c.afterClose, (c.inQuotes | c.beforeItem | c.afterClose) == 0 ? 1u : 0u};
  std::uint64_t tail = 0, nonBlank = 0;
  Seen refused = noneSeen();  // an LF after no CR
  Stops stops = noStops();
  // All ones inside quotes at the end of the word before, else 0.
  std::uint64_t inQuotes = 0 - c.inQuotes;
  for (std::size_t first = 0; first < words; first += bufferWords) {
    std::uint64_t bufferQuotes = 0;
    for (std::size_t w = first; w < first + bufferWords; ++w) {
      const unsigned char* const p = data + wordBytes * w;
      const Bytes b = load(p);
      const Bytes lf = matches(b, LF);
      // The byte before the buffer is the one the pass read last (the first
      // buffer of a pass aside, where a false LF there only refuses the
      // buffer); the test above decides on it.
      refused = seen(refused, butNot(lf, matches(load(p - 1), CR)));
      stops = stopsSeen(stops, b);
      const Bytes itemEnds = commasOrCrs(b);
      const std::uint64_t quote = bits(matches(b, QT));
      bufferQuotes |= quote;
      const std::uint64_t inside = prefixXor(quote) ^ inQuotes;
      std::uint64_t ends = bits(itemEnds) & ~inside;
      if (blanks) {
        const std::uint64_t space = bits(either(matches(b, SP), lf));
        doubt |= quotesAmongBlanks(ends, quote, space, inside, runs);
        if (w + 1 == first + bufferWords) {
          // What the buffer leaves: after a closing quote when a run from
          // one reaches the end, else what its last byte that is not blank
          // shows (a last word of blanks alone is left to the word by word
          // way); and the guess, from the last word.
          const std::uint64_t open = quote & inside, closeLast = quote & ~inside;
          tail = (open & (space << 1)) | ((closeLast << 1) & space);
          nonBlank = ~space;
          c.beforeItem = (ends >> topBit(nonBlank | 1)) & 1;
        }
      } else {
        // The neighbour tests.
        const std::uint64_t sepsNow = bits(either(itemEnds, lf)) & ~inside;
        const std::uint64_t open = quote & inside, closeNow = quote & ~inside;
        const std::uint64_t afterSeps = follow(sepsNow, seps), afterClose = follow(closeNow, close);
        std::uint64_t apart = (open & ~afterSeps) | (afterClose & ~ends);
        if (apart != 0) {
          // Quotes right after closing ones, if that is what they are.
          apart = (open & ~(afterSeps | afterClose)) | (afterClose & ~(ends | quote));
          ends |= afterClose & quote;
        }
        spread |= apart;
        seps = sepsNow;
        close = closeNow;
      }
      inQuotes = static_cast<std::uint64_t>(static_cast<std::int64_t>(inside) >> 63);
      out.ends[w] = ends;
      parity ^= ends;
    }
    quotes |= bufferQuotes;
    if (first + bufferWords == words) break;
    // A first buffer the way refuses ends the reading, so that the way
    // costs one buffer when the buffers after it are not its own.
    if (first == 0 && (doubt != 0 || spread != 0 || any(refused) || any(stops))) {
      carry.quoted = quotes != 0;
      if (!blanks) carry.blanks = spread != 0;
      return 0;
    }
    const unsigned char lastByte = data[wordBytes * (first + bufferWords) - 1];
    if (bufferQuotes == 0 && inQuotes == 0 && lastByte != SP && lastByte != LF) {
      // The guess for the next follows this buffer.
      quotes = 0;
      bytes = wordBytes * (first + bufferWords);
      break;
    }
  }
  c.inQuotes = inQuotes & 1;
  // A space outside quotes at the end leaves carries only the blanks rules give.
  const bool spaceLast = data[bytes - 1] == SP && c.inQuotes == 0;
  carry.quoted = quotes != 0;
  if (blanks) {
    if (nonBlank == 0 && c.inQuotes == 0) return 0;
    c.afterClose = runs.afterClose;
    carry.blanks = tail != 0 || spaceLast;
  } else {
    carry.blanks = spread != 0 || spaceLast;
    if (carry.blanks) return 0;
    c.beforeItem = seps >> 63;
    c.afterClose = close >> 63;
  }
  if (doubt != 0 || any(refused) || any(stops)) return 0;
  // Without the CR mask: the buffer ends on a CR that ends an item when its
  // last byte is a CR outside quotes.
  c.crEnd = data[bytes - 1] == CR && c.inQuotes == 0 ? 1 : 0;
  c.lfData = 0;
  c.quoted = carry.quoted;
  c.blanks = carry.blanks;
  carry = c;
  out.doubt = 0;
  out.parity = parity;
  return bytes;
}

// Whether a space comes right after a byte of marks[w] in word w of the
// buffers.
inline bool spaceAfter(const unsigned char* data, std::size_t bytes,
                       const std::array<std::uint64_t, batchWords>& marks) {
  std::uint64_t after = 0;
  for (std::size_t w = 0; w < bytes / wordBytes; ++w) {
    after |= bits(matches(load(data + wordBytes * w), SP)) & marks[w];
  }
  return after != 0;
}

// A full buffer with quotes that are data: the quoted items of LF-only
// lines (after a closing quote, the LF ends the item unread and starts the
// next, whose quotes are then data), the quoted items behind tabs, and
// quotes inside unquoted items.  Its tests, as in quotedWordEnds:
// - collectQuoted: after a closing quote (and, with `blanks`, its spaces),
//   a comma or CR ends the item, and any other byte ends it too, unread, as
//   the first byte of the next item;
// - collectText: a quote opens an item only at an item start (the byte after
//   an item end, a line end or such an end unread, and with `blanks` their
//   spaces); any other quote outside quotes is data, in an unquoted item
//   that runs to the next comma or CR (collectUnquoted);
// - without `blanks`, no space comes right after an item end, a line end or
//   a closing quote, so there are no blanks for the rules to skip; no CR
//   that ends an item comes right after an LF that is data; and the buffer
//   holds no NUL or 0x1A.
// It reads which quotes open or close items by toggles: every quote is read
// as opening or closing, the inside-quote bits a prefix xor of the quotes.
// A quote that opens an item at no item start begins an unquoted item; its
// quotes, so read, give the text input's item ends when they are even in
// number, so that the comma or CR that ends it stands outside quotes.  A
// buffer may end inside such an item; bits 1 and 2 of Carry::pastQuoteWays
// carry it to the next.  A buffer where they are odd, as where a comma
// inside quotes that are data ends the item, goes to the way by openers
// (openersWay, below).
// Whether the buffer had what the ways above refuse goes to the next as a
// guess (bit 0).  (Out of line on both instruction sets: inlined, it
// changes how the ways above are compiled.)
//
// Without `lineEnds` it reads a buffer as one without CRs, entered not right
// after a CR that ends an item: only commas end items, every LF outside
// quotes is data and none ends a line, so the CR and LF masks go, and the
// LFs are looked at in the last word alone, for its carry.  The CRs are
// tested for with the NULs and 0x1As, and a buffer that has some is read
// again with `lineEnds`.  Without `blanks`, the spaces are tested for once
// for the buffer, and a buffer with spaces is read again with `blanks`
// where they stand after an item end or a closing quote, or where it is
// refused.  Whether the buffer held CRs, and spaces after a comma or a
// quote, go to the next as guesses of which form reads it (bits 6 and 7),
// so that a log is not read twice a buffer.

std::size_t openersIn(const unsigned char* data, std::size_t bytes, Carry& carry, Words& out);

template <bool lineEnds, bool blanks>
[[gnu::noinline]] std::size_t dataQuotesWay(const unsigned char* data, std::size_t bytes,
                                            Carry& carry, Words& out) {
  // Carry::pastQuoteWays, bits 1 and 2: inside an unquoted item that began
  // with a quote that is data (1), and whether the quotes read as opening
  // and closing stand inside quotes there (2).
  const std::uint64_t inData = (carry.pastQuoteWays >> 1) & 1;
  std::uint64_t unusual = 0, itemQuotes = 0, crs = 0, parity = 0, blankBeside = 0;
  // All ones inside quotes at the end of the word before, else 0.
  std::uint64_t inQuotes = 0 - (inData != 0 ? (carry.pastQuoteWays >> 2) & 1 : carry.inQuotes);
  // Masks of the word before, of which follow() takes bit 63: item ends
  // and line ends, closing quotes, CRs that end items, LFs that are data,
  // and the unquoted items that begin with a quote that is data.  For the
  // first word, the carries.
  std::uint64_t startsBefore = carry.beforeItem << 63, closeBefore = carry.afterClose << 63;
  std::uint64_t crBefore = carry.crEnd << 63, lfDataBefore = carry.lfData << 63;
  std::uint64_t dataBefore = inData << 63;
  // Without line ends, the inside-quote bits of the last word.
  std::uint64_t insideLast = 0;
  // With blanks, the runs of spaces from an item end and from a closing
  // quote that reach past the word before, as in quotedWordEnds.
  std::uint64_t startRun = carry.beforeItem, closeRun = carry.afterClose;
  // NUL and 0x1A (without line ends, CRs too) and spaces, tested once for
  // the buffer; and the bytes no space may follow, for the test of the
  // spaces when there are some.
  Stops stops = noStops();
  Seen spaces = noneSeen();
  std::array<std::uint64_t, batchWords> noSpaceAfter;
  // The quotes of the buffer so far that open or close items, and whether
  // the way stopped after a buffer without any (below).
  std::uint64_t bufferQuotes = 0;
  bool stopped = false;
  // Where the words read so far leave the text input, as the carries give
  // it: inside quotes, and right after a closing quote.  Ending in an
  // unquoted item that began with a quote that is data, it stands in an
  // unquoted item.
  const auto dataLast = [&] { return dataBefore >> 63; };
  const auto inQuotesAtEnd = [&] { return inQuotes & 1 & ~dataLast(); };
  const auto afterCloseAtEnd = [&] {
    return (blanks ? closeRun : closeBefore >> 63) & ~dataLast();
  };
  for (std::size_t w = 0; w < bytes / wordBytes; ++w) {
    const Bytes b = load(data + wordBytes * w);
    std::uint64_t space = 0;
    if (blanks) {
      space = bits(matches(b, SP));
    } else {
      spaces = seen(spaces, matches(b, SP));
    }
    const std::uint64_t comma = bits(matches(b, COMMA)), quote = bits(matches(b, QT));
    std::uint64_t cr = 0, lf = 0;
    if (lineEnds) {
      stops = stopsSeen(stops, b);
      cr = bits(matches(b, CR));
      lf = bits(matches(b, LF));
      crs |= cr;
    } else {
      // Without line ends the LFs matter only to the last word's carry,
      // below.
      stops = stopsOrCrsSeen(stops, b);
    }
    const std::uint64_t seps = comma | cr;
    const std::uint64_t inside = prefixXor(quote) ^ inQuotes;
    const std::uint64_t close = quote & ~inside;
    const std::uint64_t ends = seps & ~inside, crNow = cr & ~inside;
    const std::uint64_t lfEnd = lf & follow(crNow, crBefore);
    const std::uint64_t starts = ends | lfEnd;
    // The first byte after a closing quote (and its spaces), and the first
    // after an item end or a line end (and their spaces): no item starts at
    // any other (a quote right after a closing one starts one: it ends the
    // quoted item unread).
    std::uint64_t afterClose = 0, itemStart = 0;
    if (blanks) {
      afterClose = firstAfterBlanks(close << 1, space, closeRun);
      closeRun |= close >> 63;
      itemStart = firstAfterBlanks(ends << 1, space | lfEnd, startRun) | afterClose;
      startRun |= ends >> 63;
      // The guess for the next buffer: a space right after a comma or a
      // quote.
      blankBeside |= space & ((comma | quote) << 1);
    } else {
      afterClose = follow(close, closeBefore);
      itemStart = follow(starts, startsBefore) | afterClose;
    }
    // A quote that opens an item at no item start is data, in an unquoted
    // item that runs to the next comma or CR whatever quotes it holds
    // (collectUnquoted); the test is that it ends outside quotes.  Inside it
    // no byte after a closing quote ends an item, and every LF is data.
    const std::uint64_t dataNow =
        runsFrom((quote & inside & ~itemStart) | (dataBefore >> 63), ~seps);
    const std::uint64_t unsettled = seps & follow(dataNow, dataBefore) & inside;
    // A quote that is not data opens or closes an item (and a buffer that
    // closes one without opening one was entered inside quotes).
    bufferQuotes |= quote & ~dataNow;
    const std::uint64_t virt = afterClose & ~(seps | dataNow);
    const std::uint64_t lfData = lf & (~inside | dataNow) & ~lfEnd;
    // Given up at once: a buffer that the text input reads otherwise fails
    // these tests in most of its words.
    const std::uint64_t refused = unsettled | (crNow & follow(lfData, lfDataBefore));
    if (refused != 0) {
      // Read without line ends, a buffer with CRs may be refused wrongly.
      if (!lineEnds && any(stops)) return dataQuotesWay<true, blanks>(data, bytes, carry, out);
      // Read without the blank rules, a buffer with spaces may be too.
      if (!blanks && any(spaces)) return dataQuotesWay<lineEnds, true>(data, bytes, carry, out);
      // Quotes that are data may be odd in number.
      return openersIn(data, bytes, carry, out);
    }
    unusual |= dataNow | virt | lfData;
    // (Inside an unquoted item too, where a space changes nothing: such a
    // buffer is only read again among blanks.)
    noSpaceAfter[w] = itemStart;
    startsBefore = starts;
    closeBefore = close;
    crBefore = crNow;
    lfDataBefore = lfData;
    dataBefore = dataNow;
    inQuotes = static_cast<std::uint64_t>(static_cast<std::int64_t>(inside) >> 63);
    if (!lineEnds) insideLast = inside;
    out.ends[w] = ends | virt;
    parity ^= out.ends[w];
    if ((w + 1) % bufferWords == 0) {
      // A buffer of a batch whose quotes, if any, are all data, that leaves
      // the text input outside quotes and not right after a closing one:
      // the buffers after it go back to the ways above, which a log with a
      // quoted line here and there mostly takes.
      itemQuotes |= bufferQuotes;
      if (bufferQuotes == 0 && w + 1 < bytes / wordBytes &&
          (inQuotesAtEnd() | afterCloseAtEnd()) == 0) {
        bytes = wordBytes * (w + 1);
        stopped = true;
        break;
      }
      bufferQuotes = 0;
    }
  }
  if (!lineEnds) {
    if (any(stops)) return dataQuotesWay<true, blanks>(data, bytes, carry, out);
    lfDataBefore = bits(matches(load(data + bytes - wordBytes), LF)) & (~insideLast | dataBefore);
    unusual |= lfDataBefore;
  }
  // Whether the buffer held a quote that opens or closes an item, the guess
  // for the quote-free way (after a buffer whose quotes are all data, it may
  // take the next); and whether it held a CR, the guess for the next buffer
  // this way reads.
  carry.quoted = !stopped && itemQuotes != 0;
  if (lineEnds && any(stops)) return 0;
  // With spaces where the rules skip them, the buffer is read again with
  // the blank rules.
  if (!blanks && any(spaces) && spaceAfter(data, bytes, noSpaceAfter)) {
    return dataQuotesWay<lineEnds, true>(data, bytes, carry, out);
  }
  carry.inQuotes = inQuotesAtEnd();
  carry.beforeItem = blanks ? startRun : startsBefore >> 63;
  carry.afterClose = afterCloseAtEnd();
  carry.crEnd = crBefore >> 63;
  carry.lfData = lfDataBefore >> 63;
  carry.blanks = 0;
  carry.dataQuotes = dataBefore != 0;
  carry.pastQuoteWays = (unusual != 0 ? 1 : 0) | (dataLast() << 1) |
                        ((inQuotes & 1 & dataLast()) << 2) | (crs != 0 ? 1 << 6 : 0) |
                        (blankBeside != 0 ? 1 << 7 : 0);
  out.doubt = 0;
  out.parity = parity;
  countBuffers(blanks     ? ScanWay::dataQuotesAmongBlanks
               : lineEnds ? ScanWay::dataQuotes
                          : ScanWay::dataQuotesWithoutCrs,
               bytes / diskBufferSize);
  return bytes;
}

// Readings of a word after which the way by openers gives a buffer up: a
// run of quotes, each right after a quote that is data, whose openers have
// not settled.
inline constexpr unsigned openerRounds = 4;

// Whether an item has started since the last item end, where data[0, bytes)
// leaves the text input outside quotes: the last byte that is not blank (a
// space, or an LF right after a CR, which ends its line) is an item end, or
// there is none and `before` tells.  `firstLine`: data[0] is such an LF.
inline std::uint64_t beforeItemAtEnd(const unsigned char* data, std::size_t bytes,
                                     std::uint64_t firstLine, std::uint64_t before) {
  for (std::size_t i = bytes; i-- > 0;) {
    const unsigned char c = data[i];
    if (c == SP || (c == LF && (i == 0 ? firstLine != 0 : data[i - 1] == CR))) continue;
    return c == COMMA || c == CR ? 1 : 0;
  }
  return before;
}

// Any full buffers, read by openers, from what stands before each quote.
// collectText: outside quotes, a quote opens an item at an item start, the
// first byte after an item end (a comma or a CR), a line end (an LF right
// after a CR), or a closing quote (which ends its item unread), and their
// spaces; any other quote outside quotes is data, in an unquoted item that
// runs to the next comma or CR (collectUnquoted).  collectQuoted: inside
// quotes every quote closes the item.  So a quote whose byte before it and
// its spaces is a comma, a CR, an LF right after a CR, or a quote that is no
// data (an opener) flips the inside-quote state, and any other quote clears
// it (insideOfOpeners): a comma or CR inside quotes before an opener, which
// ends nothing, leaves it to close the item all the same.  Which quotes are
// data depends on the openers before them, so a word where a quote comes
// right after one that is data is read again until its openers settle.
// After a closing quote and its spaces, a comma or CR ends the item, and
// any other byte ends it too, unread: the byte is the first of the next
// item, and the end is marked there.  Refused: a CR right after an LF that
// is data, which the text input drops (crAfterLfData: a blank line, CR LF
// CR LF, is taken), a NUL or a 0x1A, and openers that do not settle.  In a
// batch, a refused buffer ends the reading: the buffers before it are
// taken.  And the way stops after a buffer without quotes that open or
// close items that leaves the text input outside quotes and not right
// after a closing one: the buffers after it go back to the ways above.
template <bool lineEnds>
TAVIK_WAY std::size_t openersWay(const unsigned char* data, std::size_t bytes, Carry& carry,
                                 Words& out) {
  // An LF that is data, then a CR, across the start of the buffer.
  if (carry.lfData != 0 && data[0] == CR) return 0;
  const std::size_t words = bytes / wordBytes;
  // The first byte is an LF that ends a line when the byte before is a CR
  // that ends an item (the byte loaded before the buffer may be no byte the
  // pass read: the carries tell).
  const std::uint64_t firstLine = data[0] == LF ? carry.crEnd : 0;
  // All ones inside quotes at the end of the word before, else 0; the runs
  // of spaces that reach past the word before: from a byte an opener may
  // follow (the carries put an item start at the buffer's first byte that
  // is not blank), from a closing quote, from a quote that is data.
  std::uint64_t inQuotes = 0 - carry.inQuotes;
  std::uint64_t openerRun = carry.beforeItem | carry.afterClose;
  std::uint64_t closeRun = carry.afterClose, dataRun = 0;
  std::uint64_t bufferQuotes = 0, itemQuotes = 0, unusual = 0;
  // Where the buffers read so far leave the reading, at the end of the last
  // whole one: the bytes and runs taken if a later one is refused.
  std::size_t kept = 0;
  std::uint64_t keptInQuotes = inQuotes, keptClose = closeRun, keptQuotes = 0;
  std::uint64_t keptUnusual = 0, unsettled = 0, firstLfThenCr = 0;
  bool stopped = false, lineEndsNext = lineEnds;
  // A CR right after an LF; NUL and 0x1A (without line ends, CRs too).
  Seen lfThenCr = noneSeen();
  Stops stops = noStops();
  for (std::size_t first = 0; first < words; first += bufferWords) {
    for (std::size_t w = first; w < first + bufferWords; ++w) {
      const unsigned char* const p = data + wordBytes * w;
      const Bytes b = load(p);
      const std::uint64_t quote = bits(matches(b, QT)), space = bits(matches(b, SP));
      std::uint64_t seps = 0, lineLf = 0;
      if (!lineEnds) {
        seps = bits(matches(b, COMMA));
        stops = stopsOrCrsSeen(stops, b);
      } else {
        stops = stopsSeen(stops, b);
        const Bytes cr = matches(b, CR), before = load(p - 1);
        seps = bits(either(cr, matches(b, COMMA)));
        lineLf = bits(both(matches(b, LF), matches(before, CR)));
        // A CR right after any LF sends the buffer to crAfterLfData.
        const Bytes afterLf = both(cr, matches(before, LF));
        if (w == 0) {
          // The byte before the buffer: the carries, tested above.
          lineLf = (lineLf & ~std::uint64_t{1}) | firstLine;
          firstLfThenCr = bits(afterLf) & ~std::uint64_t{1};
        } else {
          lfThenCr = seen(lfThenCr, afterLf);
        }
      }
      // The openers, read until they settle.
      const std::uint64_t startAfter = seps | lineLf | quote;
      const std::uint64_t mayOpen =
          quote & firstAfterBlanksOrBlank(startAfter << 1, space, openerRun);
      openerRun |= startAfter >> 63;
      std::uint64_t opener = mayOpen, inside = 0, insideBefore = 0, dataQuote = 0, run = 0;
      for (unsigned round = 0;; ++round) {
        inside = insideOfOpeners(quote, opener, prefixXor(opener), inQuotes);
        insideBefore = follow(inside, inQuotes);
        dataQuote = quote & ~opener & ~insideBefore;
        run = dataRun;
        const std::uint64_t settled =
            mayOpen & ~firstAfterBlanksOrBlank(dataQuote << 1, space, run);
        if (settled == opener) break;
        if (round + 1 == openerRounds) {
          unsettled = 1;
          break;
        }
        opener = settled;
      }
      dataRun = run | dataQuote >> 63;
      const std::uint64_t close = quote & insideBefore;
      const std::uint64_t ends = seps & ~inside;
      const std::uint64_t virt = firstAfterBlanks(close << 1, space, closeRun) & ~seps;
      closeRun |= close >> 63;
      bufferQuotes |= quote & ~dataQuote;
      unusual |= dataQuote | virt;
      inQuotes = static_cast<std::uint64_t>(static_cast<std::int64_t>(inside) >> 63);
      out.ends[w] = ends | virt;
    }
    // A buffer refused ends the reading; the buffers before it are taken.
    if (unsettled != 0 || (lineEnds && any(stops))) break;
    if (lineEnds && (firstLfThenCr != 0 || any(lfThenCr))) {
      if (crAfterLfData(data, wordBytes * first, wordBytes * (first + bufferWords), carry.crEnd)) {
        break;
      }
      lfThenCr = noneSeen();
      firstLfThenCr = 0;
    }
    // Read without line ends, a buffer with CRs (or NULs or 0x1As, which the
    // form with line ends refuses) is read again with them.
    if (!lineEnds && any(stops)) {
      if (kept == 0) return openersWay<true>(data, bytes, carry, out);
      lineEndsNext = true;
      break;
    }
    itemQuotes |= bufferQuotes;
    kept = wordBytes * (first + bufferWords);
    keptInQuotes = inQuotes;
    keptClose = closeRun;
    keptQuotes = itemQuotes;
    keptUnusual = unusual;
    if (bufferQuotes == 0 && inQuotes == 0 && closeRun == 0 && kept < bytes) {
      stopped = true;
      break;
    }
    bufferQuotes = 0;
  }
  if (kept == 0) {
    carry.quoted = 1;
    return 0;
  }
  carry.inQuotes = keptInQuotes & 1;
  carry.afterClose = keptClose;
  const unsigned char lastByte = data[kept - 1];
  const bool outside = carry.inQuotes == 0;
  carry.beforeItem = outside ? beforeItemAtEnd(data, kept, firstLine, carry.beforeItem) : 0;
  carry.crEnd = outside && lastByte == CR ? 1 : 0;
  carry.lfData = outside && lastByte == LF && data[kept - 2] != CR ? 1 : 0;
  carry.quoted = !stopped && keptQuotes != 0;
  carry.blanks = 0;
  carry.dataQuotes = keptUnusual != 0;
  const std::uint64_t byOpeners = (carry.pastQuoteWays >> 8) & 7;
  carry.pastQuoteWays = (keptUnusual != 0 ? 1 : 0) | (lineEndsNext ? 1 << 6 : 0) |
                        (byOpeners == 0 ? 7 : byOpeners - 1) << 8;
  out.doubt = 0;
  std::uint64_t parity = 0;
  for (std::size_t w = 0; w < kept / wordBytes; ++w) parity ^= out.ends[w];
  out.parity = parity;
  return kept;
}

std::size_t openersIn(const unsigned char* data, std::size_t bytes, Carry& carry, Words& out) {
  const bool lineEnds = ((carry.pastQuoteWays >> 6) & 1) != 0 || carry.crEnd != 0;
  const std::size_t taken = lineEnds ? openersWay<true>(data, bytes, carry, out)
                                     : openersWay<false>(data, bytes, carry, out);
  countBuffers(ScanWay::quotesByOpeners, taken / diskBufferSize);
  return taken;
}

// Whole buffers the ways above refuse: the way with quotes that are data,
// else the word by word way.  (One call out of line for both, so that they
// change nothing in how the ways above are compiled.)  After the way with
// quotes that are data refuses a call's buffers, the next seven calls that
// the word by word way takes while they hold what the ways above refuse go
// to it straight: bits 3 to 5 of Carry::pastQuoteWays count them down.
// Bits 6 and 7 choose the form of the way with quotes that are data (bit 6
// that of the way by openers too), and bits 8 to 10 whether the buffers go
// to the way by openers at once.
std::size_t dataQuotesWayIn(const unsigned char* data, std::size_t bytes, Carry& carry,
                            Words& words) {
  const bool lineEnds = ((carry.pastQuoteWays >> 6) & 1) != 0 || carry.crEnd != 0;
  const bool blanks = ((carry.pastQuoteWays >> 7) & 1) != 0;
  return lineEnds ? (blanks ? dataQuotesWay<true, true>(data, bytes, carry, words)
                            : dataQuotesWay<true, false>(data, bytes, carry, words))
                  : (blanks ? dataQuotesWay<false, true>(data, bytes, carry, words)
                            : dataQuotesWay<false, false>(data, bytes, carry, words));
}

// The word by word way for whole buffers the ways above refuse, `skip`
// calls before it goes to the way with quotes that are data again.
inline void wordsPastQuoteWays(const unsigned char* data, std::size_t bytes, Carry& carry,
                               Words& words, std::uint64_t skip) {
  wordsWay<true>(data, 0, bytes, carry, words);
  if (words.doubt == 0) countBuffers(ScanWay::words, bytes / diskBufferSize);
  if ((carry.pastQuoteWays & 1) != 0) carry.pastQuoteWays |= (skip == 0 ? 7 : skip - 1) << 3;
}

[[gnu::noinline]] std::size_t pastQuoteWays(const unsigned char* data, std::size_t bytes,
                                            Carry& carry, Words& words) {
  // The usual case first: no call to skip, and no guess for a form but the
  // leanest.
  if ((carry.pastQuoteWays & 0x7F8) == 0 && carry.crEnd == 0) {
    if (const std::size_t taken = dataQuotesWay<false, false>(data, bytes, carry, words)) {
      return taken;
    }
    wordsPastQuoteWays(data, bytes, carry, words, 0);
    return bytes;
  }
  const std::uint64_t skip = (carry.pastQuoteWays >> 3) & 7;
  if (skip == 0) {
    const std::size_t taken = ((carry.pastQuoteWays >> 8) & 7) != 0
                                  ? openersIn(data, bytes, carry, words)
                                  : dataQuotesWayIn(data, bytes, carry, words);
    if (taken != 0) return taken;
  }
  wordsPastQuoteWays(data, bytes, carry, words, skip);
  return bytes;
}

// Whether a whole buffer holds a 0x1A, the end of the data.
inline bool holdsMarkHere(const unsigned char* data) {
  Seen marks = noneSeen();
  for (std::size_t w = 0; w < bufferWords; ++w) {
    marks = seen(marks, matches(load(data + wordBytes * w), MARK));
  }
  return any(marks);
}

// Whole buffers, one or a batch: the first of the ways above that takes
// them takes all of them or their first buffers.  Gives the bytes taken.
inline std::size_t wholeBuffers(const unsigned char* data, std::size_t bytes, Carry& carry,
                                Words& words) {
  // The way tried first follows the buffers before: whether they held a
  // quote, and blanks beside its quotes.
  std::size_t taken = 0;
  if (!carry.quoted && (carry.inQuotes | carry.afterClose) == 0 &&
      (taken = quoteFreeWay(data, bytes, carry, words)) != 0) {
    countBuffers(ScanWay::quoteFree, taken / diskBufferSize);
  } else if (carry.lfData == 0 && !carry.blanks && (carry.pastQuoteWays & 1) == 0 &&
             (taken = withQuotesWay<false>(data, bytes, carry, words)) != 0) {
    countBuffers(ScanWay::quotesAgainstEnds, taken / diskBufferSize);
  } else if (carry.lfData == 0 && (carry.pastQuoteWays & 1) == 0 &&
             (taken = withQuotesWay<true>(data, bytes, carry, words)) != 0) {
    countBuffers(ScanWay::blanksBesideQuotes, taken / diskBufferSize);
  } else {
    taken = pastQuoteWays(data, bytes, carry, words);
  }
  return taken;
}

// data[from, count): whole buffers, one or a batch, go the ways through
// whole buffers; the part of a buffer from the read position, or up to the
// end of a short read, the word by word way.
inline void classifyHere(const unsigned char* data, std::size_t from, std::size_t count,
                         Carry& carry, Found& found) {
  Words words;
  if (from == 0 && count % diskBufferSize == 0) {
    // A way may take the first buffers of a batch alone; the rest go the
    // ways again, each part's item ends after those before.
    std::size_t done = wholeBuffers(data, count, carry, words);
    while (done < count) {
      Words part;
      const std::size_t taken = wholeBuffers(data + done, count - done, carry, part);
      std::copy_n(part.ends.begin(), taken / wordBytes, words.ends.begin() + done / wordBytes);
      words.parity ^= part.parity;
      words.doubt |= part.doubt;
      done += taken;
    }
  } else {
    wordsWay<false>(data, from, count, carry, words);
    if (words.doubt == 0) countBuffers(ScanWay::words);
  }
  noteFound(words, from, count, found);
}
