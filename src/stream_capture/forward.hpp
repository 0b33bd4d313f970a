#pragma once
// Forward declarations of the stream capture.

namespace pelunox::stream_capture {

class Capture;

}  // namespace pelunox::stream_capture
