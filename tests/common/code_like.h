// Compiled code for the delta tests: what an executable looks like to a delta, and what a linker
// does to it when a function moves.
#pragma once

#include <cstddef>
#include <cstdint>
#include <random>
#include <utility>
#include <vector>

namespace testdata {

// Compiled code as a delta sees it: functions of random instructions with a call (E8 and a
// 4-byte displacement to its callee) every 16 to 31 bytes, laid out in a given order with every
// call fixed up, as a linker would.
struct Program {
    std::vector<std::vector<uint8_t>> bodies;
    std::vector<std::vector<std::pair<size_t, size_t>>> calls;  // per function: (offset, callee)
};

inline Program MakeProgram(size_t functions, uint32_t seed) {
    std::mt19937 gen(seed);
    Program p;
    for (size_t f = 0; f < functions; ++f) {
        std::vector<uint8_t> body;
        std::vector<std::pair<size_t, size_t>> calls;
        const size_t size = 100 + gen() % 400;
        while (body.size() < size) {
            for (size_t k = 16 + gen() % 16; k > 0; --k)
                body.push_back(static_cast<uint8_t>(gen()));
            calls.emplace_back(body.size(), gen() % functions);
            body.insert(body.end(), {0xE8, 0, 0, 0, 0});
        }
        p.bodies.push_back(std::move(body));
        p.calls.push_back(std::move(calls));
    }
    return p;
}

inline std::vector<uint8_t> Link(const Program& p, const std::vector<size_t>& order) {
    std::vector<size_t> at(p.bodies.size());
    size_t total = 0;
    for (const size_t f : order) {
        at[f] = total;
        total += p.bodies[f].size();
    }
    std::vector<uint8_t> out;
    for (const size_t f : order) {
        const size_t start = out.size();
        out.insert(out.end(), p.bodies[f].begin(), p.bodies[f].end());
        for (const auto& [offset, callee] : p.calls[f]) {
            const auto rel = static_cast<uint32_t>(at[callee] - (start + offset + 5));
            for (int b = 0; b < 4; ++b)
                out[start + offset + 1 + b] = static_cast<uint8_t>(rel >> 8 * b);
        }
    }
    return out;
}

}  // namespace testdata
