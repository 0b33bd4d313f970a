/*
 * Holds the table of known commands and the regular expressions used to recognise them.
 * build_table writes the rows, with helpers that spell out the package-runner forms of a tool.
 * table and compiled each build their list on first use and keep it for the life of the program,
 * in the same row order, so an index from matching_rows is good for both. A row works in two
 * steps: its pattern decides whether a command belongs to it, and its prefixes say which leading
 * words the condense name replaces. The single expressions at the end serve the splitting and
 * peeling of command lines.
 */
#include "condense/src/discover/rules.hpp"

#include <algorithm>

namespace pelunox::condense::rules {

namespace {

// These 14 runners mirror the optional group at the start of the tsc, lint, jest and similar
// patterns, so change both together. A runner known to the pattern alone would match a row but
// find no prefix to replace, and the command would stay unchanged.
const char* const kRunners[] = {"npm",  "npm exec", "npm rum",  "npm run",  "npm run-script",
                                "npm urn", "npm x",  "npx",      "pnpm",     "pnpm dlx",
                                "pnpm exec", "pnpm run", "pnpm run-script", "pnpx"};

// Runner forms of "<tool> run" and "<tool>", each "... run" form directly
// before the same form without it.
std::vector<std::string> run_then_plain(std::string_view word)
{
    // The longer form must come first because the rewrite takes the first prefix that fits. "npx
    // jest run --ci" then loses "npx jest run" and becomes "condense jest --ci"; with the plain
    // form first, "run" would be left in the result. For one tool this makes 30 entries, two for
    // each of the 15 runner forms.
    std::vector<std::string> out;
    for (auto& f : runner_forms(word)) {
        out.push_back(f + " run");
        out.push_back(f);
    }
    return out;
}

std::vector<std::string> lint_forms()
{
    // Three tools with 15 forms each give 45 entries, and 41 remain after the removal below. The
    // dropped forms still match the lint pattern, but the lint row has no prefix for them.
    std::vector<std::string> out;
    for (auto w : {"biome", "eslint", "lint"})
        for (auto& f : runner_forms(w))
            out.push_back(f);
    std::erase_if(out, [](const std::string& f) {
        return f == "npm exec lint" || f == "npm x lint" || f == "pnpm dlx lint" || f == "pnpm exec lint";
    });
    // Each runner_forms list is sorted by itself, so the joined list needs its own sort.
    std::sort(out.begin(), out.end());
    return out;
}

using S = CondenseStatus;

// Rows may overlap, and their order is the order in which matching_rows reports them. Rows with
// the same condense name must also share prefixes and pipe flag, since the rewrite looks a row up
// by name and takes the first.
std::vector<CondenseRule> build_table()
{
    std::vector<CondenseRule> t;
    // pattern and cmd are views of string literals, which outlive the table. The empty braces
    // leave subcmd_status unset, and pipe stays false unless a row asks for use at the end of a
    // pipeline.
    auto row = [&](std::string_view pattern, std::string_view cmd, std::vector<std::string> prefixes,
                   std::string_view category, double pct,
                   std::vector<std::pair<std::string_view, double>> savings = {}, bool pipe = false) {
        t.push_back(CondenseRule{pattern, cmd, std::move(prefixes), category, std::move(savings), {}, pct, pipe});
    };
    // The middle group skips any number of "-C dir" and "-c key=value" pairs, so "git -C sub
    // status" still matches with "status" captured. The prefix is just "git", so the options
    // survive in the result: "condense git -C sub status".
    row(R"re(^(?:git|yadm)\s+(?:-[Cc]\s+\S+\s+)*(status|log|diff|show|add|commit|checkout|push|pull|branch|fetch|stash|worktree))re",
        "condense git", {"git", "yadm"}, "Git", 70, {{"diff", 80}, {"show", 80}, {"add", 59}, {"commit", 59}});
    row(R"re(^gh\s+(pr|issue|run|repo|api|release))re", "condense gh", {"gh"}, "GitHub", 82,
        {{"pr", 87}, {"run", 82}, {"issue", 80}});
    row(R"re(^glab\s+(mr|issue|ci|pipeline|api|release))re", "condense glab", {"glab"}, "GitLab", 82,
        {{"mr", 87}, {"ci", 82}, {"issue", 80}});
    row(R"re(^cargo\s+(build|test|clippy|check|fmt|install))re", "condense cargo", {"cargo"}, "Cargo", 80,
        {{"test", 90}, {"check", 80}});
    // Changes the row pushed last, so it must stay directly behind the cargo row.
    t.back().subcmd_status = {{"fmt", S::Passthrough}};
    row(R"re(^pnpm\s+(exec|i|install|list|ls|outdated|run|run-script))re", "condense pnpm", {"pnpm"},
        "PackageManager", 80);
    // Overlaps with the tool rows below: "npm run tsc" matches here and in the tsc row, and
    // matching_rows returns both.
    row(R"re(^npm\s+(exec|run|run-script|rum|urn|x)(\s|$))re", "condense npm", {"npm"}, "PackageManager", 70);
    row(R"re(^npx\s+)re", "condense npx", {"npx"}, "PackageManager", 70);
    row(R"re(^(cat|head|tail)\s+)re", "condense read", {"cat", "head", "tail"}, "Files", 60);
    // This row and the next set the last argument, which allows them as the final stage of a
    // pipeline; registry.cpp still rejects them there when they take patterns from a file.
    row(R"re(^grep\s+)re", "condense grep", {"grep"}, "Files", 75, {}, true);
    row(R"re(^rg\s+)re", "condense rg", {"rg"}, "Files", 75, {}, true);
    // The end of the text is accepted too, so a bare "ls" matches. Patterns that end in \s+, like
    // the grep one above, need something after the name.
    row(R"re(^ls(\s|$))re", "condense ls", {"ls"}, "Files", 65);
    row(R"re(^find\s+)re", "condense find", {"find"}, "Files", 70);
    row(R"re(^((p?np(m|x)|p?npm\s+(exec|run|run-script)|npm\s+(rum|urn|x)|pnpm\s+dlx)\s+)?tsc(\s|$))re",
        "condense tsc", runner_forms("tsc"), "Build", 83);
    row(R"re(^((p?np(m|x)|p?npm\s+(exec|run|run-script)|npm\s+(rum|urn|x)|pnpm\s+dlx)\s+)?(biome|eslint|lint)(\s|$))re",
        "condense lint", lint_forms(), "Build", 84);
    row(R"re(^((p?np(m|x)|p?npm\s+(exec|run|run-script)|npm\s+(rum|urn|x)|pnpm\s+dlx)\s+)?prettier)re",
        "condense prettier", runner_forms("prettier"), "Build", 70);
    // The prefix contains "build", so the subcommand disappears from the result: "npx next build
    // --debug" becomes "condense next --debug".
    row(R"re(^((p?np(m|x)|p?npm\s+(exec|run|run-script)|npm\s+(rum|urn|x)|pnpm\s+dlx)\s+)?next\s+build)re",
        "condense next", runner_forms("next build"), "Build", 87);
    row(R"re(^((p?np(m|x)|p?npm\s+(exec|run|run-script)|npm\s+(rum|urn|x)|pnpm\s+dlx)\s+)?jest(\s+run)?(\s|$))re",
        "condense jest", run_then_plain("jest"), "Tests", 99);
    row(R"re(^((p?np(m|x)|p?npm\s+(exec|run|run-script)|npm\s+(rum|urn|x)|pnpm\s+dlx)\s+)?vitest(\s+run)?(\s|$))re",
        "condense vitest", run_then_plain("vitest"), "Tests", 99);
    row(R"re(^((p?np(m|x)|p?npm\s+(exec|run|run-script)|npm\s+(rum|urn|x)|pnpm\s+dlx)\s+)?playwright)re",
        "condense playwright", runner_forms("playwright"), "Tests", 94);
    row(R"re(^((p?np(m|x)|p?npm\s+(exec|run|run-script)|npm\s+(rum|urn|x)|pnpm\s+dlx)\s+)?prisma)re",
        "condense prisma", runner_forms("prisma"), "Build", 88);
    // compose needs one of its own subcommands after it: "docker compose ps" matches, "docker
    // compose up" does not.
    row(R"re(^docker\s+(ps|images|logs|run|exec|build|compose\s+(ps|logs|build)))re", "condense docker",
        {"docker"}, "Infra", 85);
    row(R"re(^kubectl\s+(get|logs|describe|apply))re", "condense kubectl", {"kubectl"}, "Infra", 85);
    row(R"re(^oc\s+(get|logs|describe|apply|status|adm))re", "condense oc", {"oc"}, "Infra", 85);
    row(R"re(^tree(\s|$))re", "condense tree", {"tree"}, "Files", 70);
    row(R"re(^diff\s+)re", "condense diff", {"diff"}, "Files", 60);
    row(R"re(^curl\s+)re", "condense curl", {"curl"}, "Network", 70);
    row(R"re(^wget\s+)re", "condense wget", {"wget"}, "Network", 65);
    row(R"re(^(python3?\s+-m\s+)?mypy(\s|$))re", "condense mypy", {"python3 -m mypy", "python -m mypy", "mypy"},
        "Build", 80);
    row(R"re(^ruff\s+(check|format))re", "condense ruff", {"ruff"}, "Python", 80, {{"check", 80}, {"format", 75}});
    row(R"re(^(python[0-9.]*\s+-m\s+)?pytest(\s|$))re", "condense pytest",
        {"python3 -m pytest", "python -m pytest", "pytest"}, "Python", 90);
    row(R"re(^(pip3?|uv\s+pip)\s+(list|outdated|install|show))re", "condense pip", {"pip3", "pip", "uv pip"},
        "Python", 75, {{"list", 75}, {"outdated", 80}});
    row(R"re(^uv\s+run(?:\s|$))re", "condense uv", {"uv"}, "Python", 70);
    row(R"re(^go\s+(test|build|vet))re", "condense go", {"go"}, "Go", 85, {{"test", 90}, {"build", 80}, {"vet", 75}});
    // Both the condense name and the prefixes contain "run", so it is neither lost nor doubled
    // when one replaces the other.
    row(R"re(^(?:golangci-lint|golangci)\s+(run)(?:\s|$))re", "condense golangci-lint run",
        {"golangci-lint run", "golangci run"}, "Go", 85);
    // The optional quote is there because sbt takes a task with arguments as one quoted word, as
    // in sbt "testOnly Foo".
    row(R"re(^sbt\s+["']?(testOnly|testQuick|test|compile|run|clean|assembly|package)(?:[\s"']|$))re",
        "condense sbt", {"sbt"}, "Build", 80, {{"test", 90}, {"testOnly", 90}, {"compile", 75}});
    row(R"re(^bundle\s+(install|update)\b)re", "condense bundle", {"bundle"}, "Ruby", 70);
    // rails and rake share one condense name, so "bin/rails test" becomes "condense rake test".
    row(R"re(^(?:bundle\s+exec\s+)?(?:bin/)?(?:rake|rails)\s+test)re", "condense rake",
        {"bundle exec rails", "bundle exec rake", "bin/rails", "rails", "rake"}, "Ruby", 85, {{"test", 90}});
    row(R"re(^(?:bundle\s+exec\s+)?rspec(?:\s|$))re", "condense rspec", {"bundle exec rspec", "bin/rspec", "rspec"},
        "Tests", 65);
    row(R"re(^(?:bundle\s+exec\s+)?rubocop(?:\s|$))re", "condense rubocop", {"bundle exec rubocop", "rubocop"},
        "Build", 65);
    row(R"re(^php\s+artisan(?:\s|$))re", "condense php", {"php"}, "Build", 70);
    row(R"re(^php\s+-l(?:\s|$))re", "condense php", {"php"}, "Build", 60);
    // The pattern accepts a leading "php", "./" and "vendor/", which the prefixes lack; the
    // rewrite normalizes those away for the PHP tools before it compares prefixes.
    row(R"re(^(?:php\s+)?(?:\./)?(?:(?:vendor/)?bin/)?phpunit(?:\s|$))re", "condense phpunit",
        {"bin/phpunit", "phpunit"}, "Tests", 75);
    row(R"re(^(?:php\s+)?(?:\./)?(?:(?:vendor/)?bin/)?phpstan\s+analy[sz]e\b)re", "condense phpstan",
        {"bin/phpstan", "phpstan"}, "Build", 65, {{"analyse", 65}, {"analyze", 65}});
    row(R"re(^(?:\./)?(?:vendor/bin/)?pest(?:\s|$))re", "condense pest", {"pest"}, "Tests", 80);
    row(R"re(^(?:\./)?(?:vendor/bin/)?paratest(?:\s|$))re", "condense paratest", {"paratest"}, "Tests", 80);
    row(R"re(^(?:\./)?(?:vendor/bin/)?ecs(?:\s|$))re", "condense ecs", {"ecs"}, "Build", 70);
    row(R"re(^(?:\./)?(?:vendor/bin/)?pint(?:\s|$))re", "condense pint", {"pint"}, "Build", 70);
    row(R"re(^aws\s+)re", "condense aws", {"aws"}, "Infra", 80,
        {{"sts", 80}, {"s3", 60}, {"ec2", 85}, {"ecs", 90}, {"rds", 80}, {"cloudformation", 90}, {"logs", 88},
         {"lambda", 90}, {"iam", 85}, {"dynamodb", 70}, {"s3api", 75}, {"eks", 87}, {"sqs", 78},
         {"secretsmanager", 75}});
    row(R"re(^psql(\s|$))re", "condense psql", {"psql"}, "Infra", 75);
    row(R"re(^ansible-playbook\b)re", "condense ansible-playbook", {"ansible-playbook"}, "Infra", 70);
    row(R"re(^brew\s+(install|upgrade)\b)re", "condense brew", {"brew"}, "PackageManager", 65);
    row(R"re(^composer\s+(install|update|require)\b)re", "condense composer", {"composer"}, "PackageManager", 65);
    row(R"re(^df(\s|$))re", "condense df", {"df"}, "System", 60);
    row(R"re(^dotnet\s+build\b)re", "condense dotnet", {"dotnet"}, "Build", 70);
    row(R"re(^du\b)re", "condense du", {"du"}, "System", 60);
    row(R"re(^fail2ban-client\b)re", "condense fail2ban-client", {"fail2ban-client"}, "Infra", 60);
    row(R"re(^gcloud\b)re", "condense gcloud", {"gcloud"}, "Infra", 65);
    // The task group is optional, so "./gradlew foo" matches as well, just without a captured
    // task.
    row(R"re(^(?:\./gradlew|gradlew\.bat|gradlew|gradle)(?:\s+(test|build|clean|assemble\w*|install\w*|check|lint\w*|dependencies))?(\s|$))re",
        "condense gradlew", {"./gradlew", "gradlew.bat", "gradlew", "gradle"}, "Build", 75,
        {{"test", 90}, {"build", 80}, {"check", 80}});
    row(R"re(^hadolint\b)re", "condense hadolint", {"hadolint"}, "Build", 65);
    row(R"re(^helm\b)re", "condense helm", {"helm"}, "Infra", 65);
    row(R"re(^iptables\b)re", "condense iptables", {"iptables"}, "Infra", 60);
    // A word boundary also falls before a hyphen, so "make-docs" matches this pattern. It is still
    // not rewritten, because strip_word_prefix wants a space or the end after "make".
    row(R"re(^make\b)re", "condense make", {"make"}, "Build", 65);
    row(R"re(^markdownlint\b)re", "condense markdownlint", {"markdownlint"}, "Build", 65);
    row(R"re(^mix\s+(compile|format)(\s|$))re", "condense mix", {"mix"}, "Build", 65);
    // The lazy group steps over options and other goals until the first listed one: "mvn -q clean
    // install" skips "-q" and "clean" and captures "install".
    row(R"re(^(?:\./mvnw|mvnw\.cmd|mvnw|mvn)\b(?:\s+\S+)*?\s+(compile|test|integration-test|package|install|verify|deploy)\b)re",
        "condense mvn", {"./mvnw", "mvnw.cmd", "mvnw", "mvn"}, "Build", 82);
    row(R"re(^ping\b)re", "condense ping", {"ping"}, "Network", 60);
    row(R"re(^pio\s+run)re", "condense pio", {"pio"}, "Build", 65);
    row(R"re(^poetry\s+(install|lock|update)\b)re", "condense poetry", {"poetry"}, "Python", 65);
    row(R"re(^pre-commit\b)re", "condense pre-commit", {"pre-commit"}, "Build", 65);
    row(R"re(^ps(\s|$))re", "condense ps", {"ps"}, "System", 60);
    row(R"re(^pulumi\s+(preview|up|destroy|refresh|stack)(\s|$))re", "condense pulumi", {"pulumi"}, "Infra", 45,
        {{"up", 66}, {"destroy", 72}, {"refresh", 35}, {"preview", 25}, {"stack", 29}});
    row(R"re(^quarto\s+render)re", "condense quarto", {"quarto"}, "Build", 65);
    row(R"re(^rsync\b)re", "condense rsync", {"rsync"}, "Network", 65);
    row(R"re(^shellcheck\b)re", "condense shellcheck", {"shellcheck"}, "Build", 65);
    row(R"re(^shopify\s+theme\s+(push|pull))re", "condense shopify", {"shopify"}, "Build", 65);
    row(R"re(^sops\b)re", "condense sops", {"sops"}, "Infra", 60);
    row(R"re(^swift\s+(build|test)\b)re", "condense swift", {"swift"}, "Build", 65, {{"test", 90}});
    row(R"re(^systemctl\s+status\b)re", "condense systemctl", {"systemctl"}, "System", 65);
    row(R"re(^terraform\s+plan)re", "condense terraform", {"terraform"}, "Infra", 70);
    row(R"re(^tofu\s+(fmt|init|plan|validate)(\s|$))re", "condense tofu", {"tofu"}, "Infra", 70);
    row(R"re(^trunk\s+build)re", "condense trunk", {"trunk"}, "Build", 65);
    // "uv pip install x" matches this row and the pip row above. The pip row would replace "uv
    // pip" and this one just "uv", so the row chosen changes the result.
    row(R"re(^uv\s+(sync|pip\s+install)\b)re", "condense uv", {"uv"}, "Python", 65);
    row(R"re(^yamllint\b)re", "condense yamllint", {"yamllint"}, "Build", 65);
    row(R"re(^wc(\s|$))re", "condense wc", {"wc"}, "Files", 60);
    row(R"re(^gt\s+)re", "condense gt", {"gt"}, "Git", 70);
    row(R"re(^liquibase(?:\s|$))re", "condense liquibase", {"liquibase"}, "Infra", 65);
    return t;
}

}  // namespace

// Returns the plain word and one form per runner, 15 in all and sorted. Words are joined by single
// spaces, so a command with two spaces inside a form can match a row's pattern but not its prefix.
std::vector<std::string> runner_forms(std::string_view word)
{
    std::vector<std::string> out;
    out.emplace_back(word);
    for (const char* r : kRunners)
        out.push_back(std::string(r) + " " + std::string(word));
    std::sort(out.begin(), out.end());
    return out;
}

// A local static is built once, even when several threads make the first call together, and the
// reference stays valid afterwards.
const std::vector<CondenseRule>& table()
{
    static const std::vector<CondenseRule> t = build_table();
    return t;
}

// Entry i is the pattern of table()[i]. Anything that filters or reorders one list must do the
// same to the other, or the indexes from matching_rows point at the wrong rows.
const std::vector<Regex>& compiled()
{
    static const std::vector<Regex> c = [] {
        std::vector<Regex> v;
        v.reserve(table().size());
        for (const auto& r : table())
            v.push_back(Regex::must(r.pattern, "invalid regex"));
        return v;
    }();
    return c;
}

// Returns the indexes in ascending order and an empty list when nothing matches. "cargo test"
// gives 3, and "npm run tsc" gives 5 for the npm row and 12 for the tsc row.
std::vector<size_t> matching_rows(std::string_view command)
{
    // The set is the compiled list, asked row by row; every pattern is
    // anchored at the start, so a row that does not apply fails at once.
    const auto& c = compiled();
    std::vector<size_t> rows;
    for (size_t i = 0; i < c.size(); ++i)
        if (c[i].search(command))
            rows.push_back(i);
    return rows;
}

// Defines a function whose expression is compiled on the first call and then reused, so callers
// may keep the reference and a pattern costs nothing until it is needed.
#define CONDENSE_STATIC_RE(name, pattern)            \
    const Regex& name()                              \
    {                                                \
        static const Regex re = Regex::must(pattern); \
        return re;                                   \
    }

// Takes in the blanks on both sides of the backslash and line end, with or without a carriage
// return. Replacing the match with one space joins "go test \" and an indented "./..." into "go
// test ./...".
CONDENSE_STATIC_RE(line_continuation_re, R"re((?m)[ \t\x0B\x0C]*\\\r?\n[ \t\x0B\x0C]*)re")
CONDENSE_STATIC_RE(git_global_opt_re,
                   R"re(^(?:(?:-C\s+\S+|-c\s+\S+|--git-dir(?:=\S+|\s+\S+)|--work-tree(?:=\S+|\s+\S+)|--no-pager|--no-optional-locks|--bare|--literal-pathspecs)\s+)+)re")
CONDENSE_STATIC_RE(head_n_re, R"re(^head\s+-(\d+)\s+(\S+)$)re")
CONDENSE_STATIC_RE(head_lines_re, R"re(^head\s+--lines=(\d+)\s+(\S+)$)re")
CONDENSE_STATIC_RE(tail_n_re, R"re(^tail\s+-(\d+)\s+(\S+)$)re")
CONDENSE_STATIC_RE(tail_n_space_re, R"re(^tail\s+-n\s+(\d+)\s+(\S+)$)re")
CONDENSE_STATIC_RE(tail_lines_eq_re, R"re(^tail\s+--lines=(\d+)\s+(\S+)$)re")
CONDENSE_STATIC_RE(tail_lines_space_re, R"re(^tail\s+--lines\s+(\d+)\s+(\S+)$)re")

const Regex& env_prefix_re()
{
    // Three value forms of an assignment word: double-quoted, single-quoted,
    // bare; the assignment is the third alternative after sudo and env.
    static const Regex re = [] {
        // The quoted forms stand before the bare one, which would end at the blank inside "a b"
        // and cut the value in two.
        std::string dq = R"re("(?:[^"\\]|\\.)*")re";
        std::string sq = R"re('(?:[^'\\]|\\.)*')re";
        std::string bare = R"re([^\s]*)re";
        // Names are upper case, so "foo=1 go test" is not taken as an assignment. The bare form
        // may be empty, which admits "FOO= go test".
        std::string assign = "[A-Z_][A-Z0-9_]*=(?:" + dq + "|" + sq + "|" + bare + ")";
        // Every alternative takes its trailing blanks along, so the match ends where the command
        // begins. For sudo FOO="a b" go test that is offset 15: 5 for "sudo ", 9 for the
        // assignment and 1 for the space.
        return Regex::must(R"re(^(?:sudo\s+|env\s+|)re" + assign + R"re(\s+)+)re");
    }();
    return re;
}

}  // namespace pelunox::condense::rules
