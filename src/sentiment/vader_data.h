// The VADER data files (lexicons and rule word lists), compiled into the
// library from data/vader/ at build time. The bytes are static and immutable,
// so any thread may read them at any time.
#pragma once

#include <string_view>

namespace threadmere {

// The whole content of the named file ("vader_lexicon.txt"), or an empty view
// when no such file was embedded.
std::string_view vader_data_file(std::string_view file_name);

}  // namespace threadmere
