/*
 * Holds the browsing texts and parameter schemas as one JSON literal and hands out its parsed
 * form. prompts_table() parses the literal on the first call and returns the same object from then
 * on, so its readers share one read-only tree. They reach into it by key: "operations" and
 * "web_tools" are lists of records, while "browser" and "sidebar_tab" hold the pieces of one tool
 * each. A key that is renamed here must be renamed in the reading code too, since the compiler
 * checks neither side. Text that does not parse ends the process.
 */
#include "agents/browser_prompts_table.hpp"

#include <cstdlib>
#include <string_view>
#include <utility>

#include "core/log.hpp"

namespace pelunox::agents::prompts {

namespace {

// Texts quoted exactly as the model receives them; descriptions of browser
// operations are cut to their first sentence when the united tool is built.
constexpr std::string_view k_table = R"pelunox_json({
  "operations": [
    {
      "name": "browser_open",
      "description": "Open a URL in the user-visible browser (its live view is mirrored into the side panel the user watches). If the URL is already open, its existing tab is reused instead of duplicating. Returns a snapshot with numbered interactive elements ([1], [2], ...) used by the other browser tools.",
      "headless_description": "Open a URL in the headless agent browser (invisible to the user). Returns a snapshot with numbered interactive elements ([1], [2], ...). The user cannot see this browser — report findings as text or attach a screenshot (operation='screenshot').",
      "parameters": {
        "type": "object",
        "properties": {"url": {"type": "string", "description": "The http/https URL to open"}},
        "required": ["url"]
      },
      "python_signature": ""
    },
    {
      "name": "browser_tab_new",
      "description": "Open a URL in a NEW tab of the user-visible browser and make it active (an already-open URL reuses its tab). Use one tab per distinct site/task; check tab_list first so you reuse tabs.",
      "headless_description": "Open a URL in a new headless browser tab and make it active (an already-open URL reuses its tab). Use one tab per distinct site/task.",
      "parameters": {
        "type": "object",
        "properties": {"url": {"type": "string", "description": "The http/https URL to open in the new tab"}},
        "required": ["url"]
      },
      "python_signature": ""
    },
    {
      "name": "browser_tab_switch",
      "description": "Switch the user-visible browser to an existing tab (id from operation 'tab_list').",
      "headless_description": "Switch the headless browser to an existing tab (id from operation 'tab_list').",
      "parameters": {
        "type": "object",
        "properties": {
          "tab_id": {
            "type": "string",
            "description": "The tab id from operation 'tab_list' / the snapshot header"
          }
        },
        "required": ["tab_id"]
      },
      "python_signature": ""
    },
    {
      "name": "browser_tab_list",
      "description": "List the open browser tabs (id, title, URL, active marker). Call this before opening or switching tabs so you reuse existing ones.",
      "headless_description": "List the open headless browser tabs (id, title, URL, active marker). Call this before opening or switching tabs so you reuse existing ones.",
      "parameters": {"type": "object", "properties": {}},
      "python_signature": ""
    },
    {
      "name": "browser_tab_close",
      "description": "Close a browser tab. Close tabs when their task is done — the user's sidebar should not accumulate stale tabs.",
      "headless_description": "Close a headless browser tab. Close tabs when their task is done.",
      "parameters": {
        "type": "object",
        "properties": {"tab_id": {"type": "string", "description": "The tab id to close"}},
        "required": ["tab_id"]
      },
      "python_signature": ""
    },
    {
      "name": "browser_snapshot",
      "description": "Fresh snapshot of the active tab: URL, title, and the interactive elements numbered [1], [2], ... Numbers are only valid until the next navigation or page change — re-snapshot before acting if anything changed.",
      "headless_description": "Fresh snapshot of the active headless-browser tab: URL, title, and interactive elements numbered [1], [2], ... Re-snapshot after any navigation or page change.",
      "parameters": {"type": "object", "properties": {}},
      "python_signature": ""
    },
    {
      "name": "browser_read",
      "description": "The active tab as plain visible text (article reading). For interactive elements use operation 'snapshot'.",
      "headless_description": "The active tab as plain visible text. For interactive elements use operation 'snapshot'.",
      "parameters": {"type": "object", "properties": {}},
      "python_signature": ""
    },
    {
      "name": "browser_click",
      "description": "Click element NUMBER (e.g. '3' or '[3]') from the latest snapshot (operation 'snapshot'). Numbers only — CSS selectors are not supported.",
      "headless_description": "Click element NUMBER (e.g. '3' or '[3]') from the latest snapshot (operation 'snapshot'). Numbers only — CSS selectors are not supported.",
      "parameters": {
        "type": "object",
        "properties": {
          "target": {
            "type": "string",
            "description": "The element number from the latest snapshot, operation 'snapshot' (e.g. '3' or '[3]'). Numbers only — CSS selectors are not supported."
          }
        },
        "required": ["target"]
      },
      "python_signature": ""
    },
    {
      "name": "browser_fill",
      "description": "Clear an input field (by element number) and set its value. For appending keystrokes use operation 'type'.",
      "headless_description": "Clear an input field (by element number) and set its value. For appending keystrokes use operation 'type'.",
      "parameters": {
        "type": "object",
        "properties": {
          "target": {
            "type": "string",
            "description": "The element number from the latest snapshot (operation 'snapshot')"
          },
          "text": {"type": "string", "description": "The text to enter"}
        },
        "required": ["target", "text"]
      },
      "python_signature": ""
    },
    {
      "name": "browser_type",
      "description": "Type text into an element (by number), appending like a keyboard. To replace the field's content, operation 'fill' first.",
      "headless_description": "Type text into an element (by number), appending like a keyboard. To replace the field's content, operation 'fill' first.",
      "parameters": {
        "type": "object",
        "properties": {
          "target": {
            "type": "string",
            "description": "The element number from the latest snapshot (operation 'snapshot')"
          },
          "text": {"type": "string", "description": "The text to type"}
        },
        "required": ["target", "text"]
      },
      "python_signature": ""
    },
    {
      "name": "browser_press",
      "description": "Press a key or key chord on the focused element: Enter, Tab, Escape, Backspace, ArrowDown, Home, or chords like Control+a, Control+Enter.",
      "headless_description": "Press a key or key chord on the focused element: Enter, Tab, Escape, Backspace, ArrowDown, Home, or chords like Control+a, Control+Enter.",
      "parameters": {
        "type": "object",
        "properties": {"keys": {"type": "string", "description": "The key or '+' separated chord to press"}},
        "required": ["keys"]
      },
      "python_signature": ""
    },
    {
      "name": "browser_scroll",
      "description": "Scroll the page (direction up/down/top/bottom + pixels) or bring an element number into view.",
      "headless_description": "Scroll the page (direction up/down/top/bottom + pixels) or bring an element number into view.",
      "parameters": {
        "type": "object",
        "properties": {
          "target": {"type": "string", "description": "Element number to bring into view", "nullable": true},
          "direction": {"type": "string", "description": "up | down | top | bottom", "nullable": true},
          "amount": {"type": "integer", "description": "Pixels to scroll (default 400)", "nullable": true}
        }
      },
      "python_signature": ""
    },
    {
      "name": "browser_eval",
      "description": "Run JavaScript in the active tab and return a JSON-able result: an expression's value, or for statements the value of the last expression they evaluate. Escape hatch for things the other tools cannot express.",
      "headless_description": "Run JavaScript in the active tab and return a JSON-able result: an expression's value, or for statements the value of the last expression they evaluate. Escape hatch for things the other tools cannot express.",
      "parameters": {
        "type": "object",
        "properties": {"js": {"type": "string", "description": "An expression, or statements whose last expression's value is the result"}},
        "required": ["js"]
      },
      "python_signature": ""
    },
    {
      "name": "browser_back",
      "description": "Navigate back in the active tab's history.",
      "headless_description": "Navigate back in the active tab's history.",
      "parameters": {"type": "object", "properties": {}},
      "python_signature": ""
    },
    {
      "name": "browser_forward",
      "description": "Navigate forward in the active tab's history.",
      "headless_description": "Navigate forward in the active tab's history.",
      "parameters": {"type": "object", "properties": {}},
      "python_signature": ""
    },
    {
      "name": "browser_reload",
      "description": "Reload the active tab.",
      "headless_description": "Reload the active tab.",
      "parameters": {"type": "object", "properties": {}},
      "python_signature": ""
    },
    {
      "name": "browser_close",
      "description": "Close the ACTIVE tab (the browser itself stays up). Use operation 'tab_close' for a specific tab id.",
      "headless_description": "Close the ACTIVE tab (the browser itself stays up). Use operation 'tab_close' for a specific tab id.",
      "parameters": {"type": "object", "properties": {}},
      "python_signature": ""
    },
    {
      "name": "browser_extract",
      "description": "LLM-extract the answer to a query from the whole page (including below the fold). Use when the answer is not in the snapshot.",
      "headless_description": "LLM-extract the answer to a query from the whole page (including below the fold). Use when the answer is not in the snapshot.",
      "parameters": {
        "type": "object",
        "properties": {
          "query": {
            "type": "string",
            "description": "What to extract from the current page (e.g. 'the first 3 quotes with their authors')"
          }
        },
        "required": ["query"]
      },
      "python_signature": ""
    },
    {
      "name": "browser_screenshot",
      "description": "Save or return a screenshot of the active tab. The user already sees the page — screenshots are for attaching to your answer or to files, not for 'showing' the user.",
      "headless_description": "Save or return a screenshot of the active tab. This is the main way to show the user what a page looks like — save to a file and reference it in your answer.",
      "parameters": {
        "type": "object",
        "properties": {
          "file_name": {
            "type": "string",
            "description": "Optional file name to save the screenshot to (e.g. 'screenshot.png')",
            "nullable": true
          }
        }
      },
      "python_signature": ""
    },
    {
      "name": "browser_dropdown_options",
      "description": "List the options of a <select> dropdown element by its snapshot number. Use the returned option text with operation 'select_dropdown'.",
      "headless_description": "List the options of a <select> dropdown element by its snapshot number. Use the returned option text with operation 'select_dropdown'.",
      "parameters": {
        "type": "object",
        "properties": {
          "index": {
            "type": "integer",
            "description": "The element number (from operation 'snapshot') of the <select>"
          }
        },
        "required": ["index"]
      },
      "python_signature": ""
    },
    {
      "name": "browser_select_dropdown",
      "description": "Set the option of a <select> element by number and the exact option text/value.",
      "headless_description": "Set the option of a <select> element by number and the exact option text/value.",
      "parameters": {
        "type": "object",
        "properties": {
          "index": {"type": "integer", "description": "The element number of the <select>"},
          "text": {"type": "string", "description": "The exact option text or value to select"}
        },
        "required": ["index", "text"]
      },
      "python_signature": ""
    },
    {
      "name": "browser_find_text",
      "description": "Instant, zero-cost page search (Ctrl+F style): find and scroll to text in the active tab.",
      "headless_description": "Instant, zero-cost page search (Ctrl+F style): find and scroll to text in the active tab.",
      "parameters": {
        "type": "object",
        "properties": {"text": {"type": "string", "description": "The text to find and scroll to"}},
        "required": ["text"]
      },
      "python_signature": ""
    },
    {
      "name": "browser_find_elements",
      "description": "Instant, zero-cost DOM query by CSS selector returning numbered context — good for counting items, getting links, or exploring structure.",
      "headless_description": "Instant, zero-cost DOM query by CSS selector returning numbered context — good for counting items, getting links, or exploring structure.",
      "parameters": {
        "type": "object",
        "properties": {
          "selector": {
            "type": "string",
            "description": "CSS selector (e.g. 'table tr', 'a.link', 'div.product')"
          }
        },
        "required": ["selector"]
      },
      "python_signature": ""
    },
    {
      "name": "browser_handoff",
      "description": "Give the browser to the user for steps only a human can do (login, captcha, 2FA, payment). The real browser window pops up for them and your browser tools pause on that tab. Always follow with ask_user to wait for them.",
      "headless_description": "(not available — the browser is headless; ask the user to complete such steps in their own browser or provide credentials via ask_user)",
      "parameters": {
        "type": "object",
        "properties": {
          "reason": {
            "type": "string",
            "description": "Why the human must take over (login, captcha, 2FA, payment, ...)"
          }
        },
        "required": ["reason"]
      },
      "python_signature": ""
    }
  ],
  "web_tools": [
    {
      "name": "search_web",
      "description": "Search the web (free, no API key — Bing with automatic fallbacks incl. the Context7 docs MCP; uses Tavily when TAVILY_API_KEY is set) and return a text summary. Opens nothing — open a result with browser(operation='open') if it needs reading.",
      "headless_description": "Search the web (free, no API key — Bing with automatic fallbacks incl. the Context7 docs MCP; uses Tavily when TAVILY_API_KEY is set) and return a text summary. Opens nothing — open a result with browser(operation='open') if it needs reading.",
      "parameters": {
        "type": "object",
        "properties": {"query": {"type": "string", "description": "The search query"}},
        "required": ["query"]
      },
      "python_signature": "def search_web(query: string) -> string"
    },
    {
      "name": "web_fetch",
      "description": "Fetch a URL over HTTP and return its visible text as plain text. Fast — no browser needed. Good for articles/docs/server-rendered pages. If it errors (blocked or JS-only), use search_web or the browser tool.",
      "headless_description": "Fetch a URL over HTTP and return its visible text as plain text. Fast — no browser needed. Good for articles/docs/server-rendered pages. If it errors (blocked or JS-only), use search_web or the browser tool.",
      "parameters": {
        "type": "object",
        "properties": {"url": {"type": "string", "description": "The HTTP/HTTPS URL to fetch"}},
        "required": ["url"]
      },
      "python_signature": "def web_fetch(url: string) -> string"
    }
  ],
  "browser": {
    "visible_head": "ONE unified browser tool driving the user-visible browser (its live view is mirrored into the side panel the user watches).",
    "headless_head": "ONE unified browser tool driving the headless agent browser (invisible to the user).",
    "intro": " Every browser action is browser(operation=\"...\", <args>). Old browser_* tool names do NOT exist — always pass operation. Operations:",
    "operation": {"type": "string", "description": "Browser operation to run"}
  },
  "sidebar_tab": {
    "visible_head": "ONE unified SIDEBAR TAB tool — it drives the app's side-panel tab dock: document previews (docx/pdf/xlsx/...), HTML/text previews you generated, and the live browser pages mirrored into the dock.",
    "headless_head": "ONE unified SIDEBAR TAB tool — it drives the app's tab dock: document previews (docx/pdf/xlsx/...), HTML/text previews you generated, and the headless browser pages mirrored into the dock.",
    "intro": " Every operation is sidebar_tab(operation=\"...\", <args>). Old list_tabs/get_tab/activate_tab/close_tab/undock_tab/dock_tab/open_app names do NOT exist — always pass operation. Operations:",
    "visible_lines": [
      "- list: list every open tab in ONE unified list — live browser pages AND document/content previews (id, title, URL, which one the side panel shows). Call before opening/switching so you reuse tabs.",
      "- get: read a tab's current content. For browser page tabs this is the LIVE page text from the real browser (for the ACTIVE tab use browser(operation='read') instead); for document tabs it is the stored Markdown. Args: tab_id.",
      "- activate: show an existing tab to the user — a browser page tab switches the browser to it (the side panel follows automatically), a document tab becomes the shown preview. Only for tabs that already exist. Args: tab_id.",
      "- close: close any tab (browser page or document preview). Close finished tabs so the user's panel stays clean. Args: tab_id.",
      "- undock (desktop only): detach a DOCUMENT/preview tab into its own real OS window. ONLY when the user explicitly asks for a separate window — never to 'show' a page (pages are already visible in the side panel). Args: tab_id.",
      "- dock (desktop only): return a document/preview tab from its standalone OS window back to the side panel dock. Args: tab_id.",
      "- open: open a DOCUMENT file (any workspace file via path= — office docs render as Markdown, .html/.htm render as a page preview) or HTML/text YOU GENERATED (kind='html'/'text', content=) as a preview tab. NEVER for web page URLs — pages always go through browser(operation='open'/'tab_new'), which the side panel mirrors automatically. Args: app ('document' default, or 'browser' for generated content), path, kind, content, title, focus (pass focus=true when the user asked to see the file, otherwise it stays in the background)."
    ],
    "headless_lines": [
      "- list: list every open tab in ONE unified list — headless browser pages AND document/content previews (id, title, URL). Call before opening/switching so you reuse tabs.",
      "- get: read a tab's current content. For browser page tabs this is the LIVE page text from the real browser (for the ACTIVE tab use browser(operation='read') instead); for document tabs it is the stored Markdown. Args: tab_id.",
      "- activate: make an existing tab the active browser tab (or shown document preview). Args: tab_id.",
      "- close: close any tab (browser page or document preview). Args: tab_id.",
      "- undock / dock: (not available in this mode)",
      "- open: open a DOCUMENT file (any workspace file via path= — office docs render as Markdown, .html/.htm render as a page preview) or HTML/text YOU GENERATED (kind='html'/'text', content=) as a preview tab. NEVER for web page URLs — use the `browser` tool for those. Args: app ('document' default, or 'browser' for generated content), path, kind, content, title, focus (pass focus=true when the user asked to see the file)."
    ],
    "parameters": {
      "type": "object",
      "properties": {
        "operation": {
          "type": "string",
          "enum": ["list", "get", "activate", "close", "undock", "dock", "open"],
          "description": "Sidebar tab operation to run"
        },
        "tab_id": {
          "type": "string",
          "description": "The tab id (from operation 'list') for get/activate/close/undock/dock"
        },
        "app": {
          "type": "string",
          "description": "For 'open': 'document' (office/pdf preview via path) or 'browser' with kind='html'/'text' for content YOU generated"
        },
        "path": {
          "type": "string",
          "description": "For 'open' app='document': relative or absolute path to the file"
        },
        "kind": {"type": "string", "description": "For 'open' generated content: 'html' or 'text'"},
        "content": {"type": "string", "description": "For 'open' kind 'html'/'text': the content to render"},
        "title": {"type": "string", "description": "For 'open': optional tab title"},
        "focus": {"type": "boolean", "description": "For 'open': whether to bring the tab to the foreground"}
      },
      "required": ["operation"]
    }
  }
})pelunox_json";

}  // namespace

// The table keeps rules that its readers rely on. A record has a name, two wordings, parameters
// and a signature, even where the signature is empty. Operation names start with "browser_", which
// is cut off for the model: "browser_tab_new" is offered as "tab_new". The name "browser_handoff"
// is compared literally to leave that record out when headless. The order of the operations is the
// order of the enum and of the description lines, and it also decides which record's schema wins
// when two share a parameter name.
const Json& prompts_table()
{
    // A local static is initialized on the first call, and the language makes other threads wait
    // until that is done, so no lock is needed here. It also avoids depending on the order in
    // which globals of different files are set up: a caller that runs early still finds a finished
    // table. The lambda lets the object be const although building it takes several statements.
    // Since the object lives until the program exits, readers may hold references to its members,
    // as text_at() does, without copying the text.
    static const Json table = [] {
        // The literal is raw, so a backslash reaches the JSON parser as it stands: the \" in the
        // "intro" texts is a JSON escape, not a C++ one, and a quote without it would end the JSON
        // string early. The literal itself ends at the first closing parenthesis followed by its
        // delimiter and a quote, so that sequence must not occur in a text. Parsing checks the
        // syntax alone. A well-formed table that lacks a key gets through here and is stopped
        // later by member(), when that key is first asked for.
        auto parsed = parse_json(k_table);
        // The check must come before the result is dereferenced below. The input is a constant
        // compiled into the program, so the outcome does not depend on the user or the machine: a
        // slip such as a comma after the last record shows up on the first call of a run, and
        // running again does not help. Building the browser tool definitions once is therefore
        // enough to find a syntax slip after an edit.
        if (!parsed) {
            // Logged before the abort, because nothing after that call runs and the parser's
            // message would be lost. The tag and the opening words match those of defect() in
            // browser_prompts.cpp, so both kinds of table fault can be found with one search; that
            // helper sits in an unnamed namespace and cannot be called from here.
            log::linef("browser_agent", "embedded browsing texts are broken: {}", parsed.error().to_string());
            // The function returns a reference and has no way to report an error, and without the
            // table there is nothing to refer to. An exception would leave the static
            // uninitialized, so the next call would parse the same text and fail again. The abort
            // ends the process at the first failure instead, and it also spares the lambda a
            // return value on this path.
            std::abort();
        }
        // The parsed value sits inside the result object, so a plain return of *parsed would copy
        // the whole tree; the move takes over its contents instead. The lambda's return type is
        // deduced as a plain Json, not a reference, so nothing points at the local result once it
        // is gone. The returned value then initializes the static directly.
        return std::move(*parsed);
    }();
    // Calls after the first do no parsing and just return this reference. Callers should bind it
    // to a const reference, as the tool builders do: storing it in a plain Json or auto variable
    // would copy every text. Because the object is const, readers that need changes copy the parts
    // first, as read_records() does before it moves the fields into its records.
    return table;
}

}  // namespace pelunox::agents::prompts
