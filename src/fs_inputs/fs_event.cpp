#include "fs_inputs/fs_event.hpp"

#include "fs_inputs/fs_input_store.hpp"

namespace pelunox::fs_inputs {

FsEvent mk(const FsInputEntry& entry, std::string_view kind, std::string_view name)
{
    return FsEvent{entry.id, entry.title, std::string(kind), std::string(name)};
}

}  // namespace pelunox::fs_inputs
