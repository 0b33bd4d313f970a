// The office group: companies and workspaces, staff, team rooms, the office
// board, routines and packs, under "Office" in the top bar.
import { registerStrings } from "../i18n";
import { registerRoute } from "../shell/registry";
import { reserve } from "../shell/reserve";
import "./office.css";
import { later } from "./later";
import { en } from "./strings.en";

// Persian and Chinese come when chosen.
registerStrings({ en, fa: () => import("./strings.fa").then((m) => m.fa), zh: () => import("./strings.zh").then((m) => m.zh) });

// Each screen is a chunk of its own, fetched when first shown.
const CompaniesView = later(() => import("./CompaniesView"), "CompaniesView");
const StaffList = later(() => import("./StaffView"), "StaffList");
const StaffMember = later(() => import("./StaffView"), "StaffMember");
const RoomsList = later(() => import("./RoomsView"), "RoomsList");
const RoomNew = later(() => import("./RoomsView"), "RoomNew");
const RoomEdit = later(() => import("./RoomsView"), "RoomEdit");
const RoomView = later(() => import("./RoomView"), "RoomView");
const BoardView = later(() => import("./BoardView"), "BoardView");
const RoutinesView = later(() => import("./RoutinesView"), "RoutinesView");
const PacksView = later(() => import("./PacksView"), "PacksView");

const office = { module: "groups_enabled" as const };
registerRoute({
  id: "office", path: "/office", view: CompaniesView, key: "companies",
  nav: { area: "main", label: "office.nav", order: 30, section: "office", ...office },
});
registerRoute({
  id: "office-companies", path: "/office/companies", href: "/office", view: CompaniesView, key: "companies",
  nav: { area: "office", label: "office.companies.nav", order: 10 },
});
registerRoute({ id: "office-staff", path: "/office/staff", view: StaffList, nav: { area: "office", label: "office.staff.nav", order: 20 } });
registerRoute({ id: "office-staff-member", path: "/office/staff/:name", view: StaffMember });
registerRoute({ id: "office-rooms", path: "/office/rooms", view: RoomsList, nav: { area: "office", label: "office.rooms.nav", order: 30 } });
registerRoute({ id: "office-room-new", path: "/office/rooms-new", view: RoomNew });
registerRoute({ id: "office-room", path: "/office/rooms/:gid", view: RoomView });
registerRoute({ id: "office-room-edit", path: "/office/rooms/:gid/edit", view: RoomEdit });
registerRoute({ id: "office-board", path: "/office/board", view: BoardView, key: "board", nav: { area: "office", label: "office.board.nav", order: 40 } });
registerRoute({ id: "office-board-room", path: "/office/board/:gid", view: BoardView, key: "board" });
registerRoute({ id: "office-routines", path: "/office/routines", view: RoutinesView, nav: { area: "office", label: "office.routines.nav", order: 50 } });
registerRoute({ id: "office-packs", path: "/office/packs", view: PacksView, nav: { area: "office", label: "office.packs.nav", order: 60 } });
reserve("company-secretary", "/office/company/secretary", "office.company_secretary", "office", 70);
