#pragma once
// Forward declarations of the team-room store module.

namespace pelunox::groups {

struct Group;
struct GroupHook;
struct GroupMessage;
struct GroupNote;
struct NoteRevision;
struct OfficeTask;
struct OfficeEvent;
class GroupStore;

}  // namespace pelunox::groups
