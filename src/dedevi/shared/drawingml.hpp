#pragma once
// Pictures and graphics that carry text: DrawingML charts as a title and a
// data table, SmartArt diagrams as a bullet list, and the pictures inside
// OfficeArt records of the legacy formats.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "dedevi/model/document.hpp"
#include "dedevi/package/xml.hpp"

namespace pelunox::dedevi {

namespace drawingml {
inline constexpr std::string_view kChartNs = "http://schemas.openxmlformats.org/drawingml/2006/chart";
inline constexpr std::string_view kMainNs = "http://schemas.openxmlformats.org/drawingml/2006/main";
inline constexpr std::string_view kDiagramNs = "http://schemas.openxmlformats.org/drawingml/2006/diagram";

std::string drawing_text(const Element& element);
std::vector<Block> chart_blocks(const Element& chart);
std::vector<Block> diagram_blocks(const Element& data);
}  // namespace drawingml

struct Blip {
    std::string data;
    std::string media_type;
    std::string extension;
};

namespace officeart {
std::optional<Blip> first_blip(std::string_view records, uint64_t cap);
std::optional<Blip> decode_blip(uint16_t ver_instance, uint16_t type, std::string_view body, uint64_t cap);
}  // namespace officeart

}  // namespace pelunox::dedevi
