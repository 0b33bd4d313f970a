#pragma once
// Time-zone helpers of the board tests: a scoped TZ, and Python's zoneinfo
// (Debian's python3) as the oracle of what a due or start text means.

#include <stdio.h>
#include <stdlib.h>
#include <time.h>

#include <optional>
#include <string>
#include <vector>

#include "core/json/json.hpp"
#include "support/temp_dir.hpp"

namespace pelunox::groups::testing {

class ScopedZone {
public:
    explicit ScopedZone(const std::string& zone) : env_("TZ", zone) { tzset(); }
    ~ScopedZone()
    {
        env_.set(std::nullopt);
        tzset();
    }

private:
    test::ScopedEnv env_;
};

// Runs the oracle over the texts: "instants" or "days".
inline Json zoneinfo_run(const std::string& zone, const std::vector<std::string>& texts, const char* mode)
{
    static const char* kScript = R"PY(
import datetime, json, re, sys, zoneinfo
zone = zoneinfo.ZoneInfo(sys.argv[1])
utc = datetime.timezone.utc
def local(dt):
    a = dt.replace(tzinfo=zone, fold=0).astimezone(utc)
    b = dt.replace(tzinfo=zone, fold=1).astimezone(utc)
    if a != b or a.astimezone(zone).replace(tzinfo=None) != dt:
        return None
    return a.timestamp()
def read(text):
    s = text.strip()
    try:
        if re.fullmatch(r"\d{4}-\d{2}-\d{2}[Tt ]\d{2}:\d{2}:\d{2}(\.\d{1,6})?([Zz]|[+-]\d{2}:\d{2})", s):
            return datetime.datetime.fromisoformat(s.replace("z", "Z").replace("Z", "+00:00")).timestamp()
        if re.fullmatch(r"\d{4}-\d{2}-\d{2}", s):
            return local(datetime.datetime.strptime(s, "%Y-%m-%d"))
        if re.fullmatch(r"\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}", s):
            return local(datetime.datetime.strptime(s, "%Y-%m-%dT%H:%M:%S"))
        if re.fullmatch(r"\d{4}-\d{2}-\d{2}T\d{2}:\d{2}", s):
            return local(datetime.datetime.strptime(s, "%Y-%m-%dT%H:%M"))
    except ValueError:
        return None
    return None
def day(text):
    t = read(text)
    if t is None:
        return text[:10]
    return datetime.datetime.fromtimestamp(t, zone).date().isoformat()
texts = json.load(open(sys.argv[2]))
print(json.dumps([day(t) for t in texts] if sys.argv[3] == "days" else [read(t) for t in texts]))
)PY";
    test::TempDir dir;
    test::write_text(dir.path() / "oracle.py", kScript);
    test::write_text(dir.path() / "texts.json", Json(texts).dump());
    std::string cmd = "python3 " + (dir.path() / "oracle.py").string() + " '" + zone + "' " +
                      (dir.path() / "texts.json").string() + " " + mode;
    std::string out;
    if (FILE* p = popen(cmd.c_str(), "r")) {
        char buf[4096];
        size_t n;
        while ((n = fread(buf, 1, sizeof buf, p)) > 0)
            out.append(buf, n);
        pclose(p);
    }
    return Json::parse(out);
}

// Seconds since 1970 (fraction kept) that each text names in `zone`, by the
// board's reading rules; none where a text has no instant.
inline std::vector<std::optional<double>> zoneinfo_instants(const std::string& zone,
                                                            const std::vector<std::string>& texts)
{
    std::vector<std::optional<double>> result;
    for (const auto& v : zoneinfo_run(zone, texts, "instants"))
        result.push_back(v.is_null() ? std::nullopt : std::optional<double>(v.get<double>()));
    return result;
}

// The local calendar day of each text in `zone` ("%Y-%m-%d"), or its first
// ten characters when it has no instant.
inline std::vector<std::string> zoneinfo_days(const std::string& zone, const std::vector<std::string>& texts)
{
    std::vector<std::string> result;
    for (const auto& v : zoneinfo_run(zone, texts, "days"))
        result.push_back(v.get<std::string>());
    return result;
}

}  // namespace pelunox::groups::testing
