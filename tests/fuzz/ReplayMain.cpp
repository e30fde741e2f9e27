// Runs a fuzz entry point over its seed corpus, and over a fixed set of mutations of each seed, so that
// every build checks the same invariants without libFuzzer.
#include "FuzzCheck.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <random>
#include <vector>

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

Bytes readAll(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

// Deterministic for a given seed, so a failure replays the same way.
Bytes mutate(const Bytes& seed, std::mt19937_64& random)
{
    Bytes bytes = seed;
    auto at = [&](std::size_t bound) { return bound ? std::size_t(random() % bound) : 0; };
    static constexpr std::uint8_t interesting[] = {0, '/', '\\', '%', '?', '#', '@', ':', '.', '"', '{', '}', '[',
        ']', ',', '\n', '\r', 0x7f, 0x80, 0xc3, 0xe9, 0xff};
    for (int edits = 1 + at(4); edits > 0; --edits) {
        switch (at(6)) {
        case 0: // flip a bit
            if (!bytes.empty())
                bytes[at(bytes.size())] ^= std::uint8_t(1u << at(8));
            break;
        case 1: // put in a byte that matters to parsers
            bytes.insert(bytes.begin() + at(bytes.size() + 1), interesting[at(std::size(interesting))]);
            break;
        case 2: // drop a run
            if (!bytes.empty()) {
                auto from = at(bytes.size());
                auto count = 1 + at(std::min<std::size_t>(16, bytes.size() - from));
                bytes.erase(bytes.begin() + from, bytes.begin() + from + count);
            }
            break;
        case 3: // repeat a run
            if (!bytes.empty()) {
                auto from = at(bytes.size());
                auto count = 1 + at(std::min<std::size_t>(32, bytes.size() - from));
                Bytes run(bytes.begin() + from, bytes.begin() + from + count);
                bytes.insert(bytes.begin() + at(bytes.size() + 1), run.begin(), run.end());
            }
            break;
        case 4: // cut the end
            bytes.resize(at(bytes.size() + 1));
            break;
        default: // overwrite a byte
            if (!bytes.empty())
                bytes[at(bytes.size())] = std::uint8_t(random());
            break;
        }
    }
    return bytes;
}

// FNV-1a: the same in every standard library, unlike std::hash.
std::uint64_t hashName(const std::string& name)
{
    std::uint64_t hash = 0xcbf29ce484222325;
    for (unsigned char c : name)
        hash = (hash ^ c) * 0x100000001b3;
    return hash;
}

} // namespace

int main(int argc, char** argv)
{
    int mutations = 200;
    std::vector<fs::path> inputs;
    for (int i = 1; i < argc; ++i) {
        std::string argument = argv[i];
        if (argument.starts_with("--mutations=")) {
            mutations = std::stoi(argument.substr(12));
        } else if (fs::is_directory(argument)) {
            for (auto& entry : fs::directory_iterator(argument))
                if (entry.is_regular_file())
                    inputs.push_back(entry.path());
        } else {
            inputs.push_back(argument);
        }
    }
    std::ranges::sort(inputs);
    if (inputs.empty()) {
        std::cerr << "no inputs: name seed folders or files\n";
        return 2;
    }
    std::size_t runs = 0;
    for (auto& path : inputs) {
        auto seed = readAll(path);
        Fuzz::currentInput = path.string();
        Fuzz::currentBytes = seed;
        LLVMFuzzerTestOneInput(seed.data(), seed.size());
        ++runs;
        std::mt19937_64 random(hashName(path.filename().string()));
        for (int m = 0; m < mutations; ++m) {
            auto bytes = mutate(seed, random);
            Fuzz::currentInput = path.string() + " (mutation " + std::to_string(m) + ")";
            Fuzz::currentBytes = bytes;
            LLVMFuzzerTestOneInput(bytes.data(), bytes.size());
            ++runs;
        }
    }
    std::cout << "replayed " << inputs.size() << " seeds, " << runs << " inputs\n";
    return 0;
}
