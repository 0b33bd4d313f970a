#pragma once
// The PDF reader: the extractor's Markdown as the conversion's result, its
// findings as warnings, and its failures as the converter's errors. PDF
// skips the document model; pdf::to_markdown is declared with the format
// dispatch (formats/dispatch.hpp).

#include "dedevi/formats/dispatch.hpp"
