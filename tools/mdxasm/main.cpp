// mdxasm SOURCE OUTPUT: assembles a song description into an MDX file.
#include <cstdio>
#include <fstream>
#include <sstream>

#include "assembler.h"

// Reads the whole source and assembles it in memory before opening the output, so a song with
// errors leaves an existing file untouched; exits with 2 for wrong usage, 1 for failures.
int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: mdxasm SOURCE.txt OUTPUT.mdx\n");
        return 2;
    }
    std::ifstream source(argv[1]);
    if (!source) {
        std::fprintf(stderr, "mdxasm: cannot read %s\n", argv[1]);
        return 1;
    }
    std::stringstream text;
    text << source.rdbuf();
    std::vector<std::uint8_t> song;
    std::string error;
    if (!mdxasm::assemble(text.str(), song, error)) {
        std::fprintf(stderr, "mdxasm: %s: %s\n", argv[1], error.c_str());
        return 1;
    }
    // Text mode on Windows would expand each 0x0A byte to CR LF.
    std::ofstream output(argv[2], std::ios::binary);
    output.write(reinterpret_cast<const char*>(song.data()), static_cast<std::streamsize>(song.size()));
    // Closing flushes buffered bytes first, so the single check below catches failed opens, writes
    // and flushes.
    output.close();
    if (!output) {
        std::fprintf(stderr, "mdxasm: cannot write %s\n", argv[2]);
        return 1;
    }
    return 0;
}
