// The RTF tokenizer and the destination finder on any bytes: every token
// lies inside the input and every range is ordered and in bounds.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "dedevi/formats/rtf/lexer.hpp"
#include "fuzz_input.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using namespace pelunox::dedevi::formats::rtf;
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    lexer::Lexer lex(input);
    size_t last = 0;
    while (auto token = lex.next_token()) {
        if (lex.position() < last || lex.position() > input.size())
            std::abort();
        last = lex.position();
        if (!token->name.empty() && (token->name.data() < input.data() ||
                                     token->name.data() + token->name.size() > input.data() + input.size()))
            std::abort();
    }
    for (const char* name : {"fonttbl", "stylesheet", "listtable"})
        for (auto [begin, end] : lexer::destination_groups(input, name))
            if (begin > end || end > input.size())
                std::abort();
    return 0;
}
