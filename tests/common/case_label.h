// The cases of a parameterized table go by their `label`: the test's name is the label, and so
// is what GoogleTest prints of the case when it fails.
#pragma once

#include <ostream>
#include <string>

// Declares PrintTo for a case type that has a `label`, beside the type (where GoogleTest finds it).
#define SE_PRINT_CASE_AS_LABEL(Type) \
    [[maybe_unused]] inline void PrintTo(const Type& c, std::ostream* out) { *out << c.label; }

namespace testdata {

// The last argument of INSTANTIATE_TEST_SUITE_P: each test named by its case's label.
struct ByLabel {
    template <typename Info>
    std::string operator()(const Info& info) const {
        return info.param.label;
    }
};

}  // namespace testdata
