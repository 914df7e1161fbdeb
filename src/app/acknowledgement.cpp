/*
 * Builds the acknowledgement line in one string from the header's fixed pieces and the two names.
 */
#include "app/acknowledgement.h"

namespace tavik::acknowledgement {

std::string text(std::string_view first, std::string_view last) {
  const std::int32_t pad = padding(first.size(), last.size());
  std::string line(uploadedBy);
  line += first;
  line += ' ';
  line += last;
  line += thanksFor;
  line += first;
  // Clamped before use, since a negative pad cast to size_t would become a huge count.
  line.append(pad > 0 ? static_cast<std::size_t>(pad) : 0, ' ');
  line += period;
  return line;
}

}  // namespace tavik::acknowledgement
