// The keys of a record as its reader takes them, so that tests of the JSON
// forms follow the record instead of repeating its fields.
#pragma once

#include <algorithm>
#include <string>
#include <vector>

namespace testing_support {

// In field order: the order of the array form and of the written object.
template <class R>
std::vector<std::string> field_names() {
    std::vector<std::string> out;
    for (const auto& f : record_desc(static_cast<const R*>(nullptr)).fields) out.push_back(f.key);
    return out;
}

// In byte order: the order of the generic value.
template <class R>
std::vector<std::string> sorted_field_names() {
    auto out = field_names<R>();
    std::sort(out.begin(), out.end());
    return out;
}

}  // namespace testing_support
