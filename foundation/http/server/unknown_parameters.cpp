#include "foundation/http/server/unknown_parameters.h"

#include <algorithm>
#include <vector>

#include "foundation/base/line_escaping.h"
#include "foundation/http/server/request_params.h"
#include "foundation/text/text_helpers.h"

namespace {

// How many fields not understood the answer names; the rest are counted.
constexpr size_t kNamedFieldsAtMost = 10;

}  // namespace

std::string AnswerLineText(std::string_view text) {
  std::string cut(text);
  CutUtf8(&cut, 64);
  return EscapeLineValue(cut);
}

std::string UnknownParametersError(char* request, std::span<const RequestParameter> known,
                                   std::span<const RequestParameter> alsoKnown) {
  return UnknownParametersError(request, {known, alsoKnown});
}

std::string UnknownParametersError(char* request, std::initializer_list<std::span<const RequestParameter>> lists) {
  std::vector<std::string> named;
  size_t more = 0;
  ForEachRequestParameterName(request, [&](std::string_view name, bool hasValue) {
    const auto is = [name](const RequestParameter& candidate) { return EqualsNoCase(candidate.name, name); };
    const auto holds = [&is](std::span<const RequestParameter> list) { return std::any_of(list.begin(), list.end(), is); };
    if (hasValue && std::any_of(lists.begin(), lists.end(), holds)) return true;
    if (named.size() < kNamedFieldsAtMost) {
      named.push_back(AnswerLineText(name) + (hasValue ? "" : " (no value)"));
    } else {
      ++more;
    }
    return true;
  });
  if (named.empty()) return "";
  std::string text = named.size() == 1 ? "Unknown parameter " : "Unknown parameters ";
  for (size_t i = 0; i < named.size(); ++i) text += (i == 0 ? "" : ", ") + named[i];
  if (more != 0) text += " and " + std::to_string(more) + " more";
  return text + "; nothing was changed";
}
