#pragma once
// A compact one-line form of the Markdown tree, so that parser tests read as
// input -> tree. Blocks: P[..] H2[..] Code(lang|code) Math(tex) UL[..]
// OL3[..] Item[..] Item(x)[..] Item( )[..] Q[..] Alert:WARNING[..]
// Table(LCRN)[head][row].. HR Details(open)[summary][body] Aligned:C[..]
// Notes[label:[..]]. Inlines: "text" **(..) *(..) ~(..) _(..) `code`
// Link(url)[..] Img(alt|url|title) BR Kbd[..] Sub[..] Sup[..] ^label $tex$.

#include <string>

#include "md/ast/tree.hpp"

namespace pelunox::md::test {

std::string print_inlines(const ast::Inlines& inlines);
std::string print_blocks(const ast::Blocks& blocks);

// `s` written `n` times.
std::string repeated(const std::string& s, size_t n);

}  // namespace pelunox::md::test
