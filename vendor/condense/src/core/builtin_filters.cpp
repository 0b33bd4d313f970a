/*
 * Holds the built-in filter definitions as one TOML text and hands it out unparsed. After the
 * schema version comes one table per filter, sorted by name, whose match_command is a regular
 * expression for the command line. All patterns but the one for liquibase are tied to the start of
 * the line; that one also accepts a slash before the name, so it finds the tool when it is called
 * by its path.
 */
#include "condense/src/core/toml_filter.hpp"

namespace pelunox::condense::toml_filter {

// The built-in filter definitions. Only the names and the command patterns
// take effect in this system, so the text carries just those.
std::string_view builtin_definitions()
{
    // Two layers of quoting meet here. The raw string leaves backslashes alone, but TOML basic
    // strings process them, so a pattern needs them doubled: "^make\\b" reaches the regex engine
    // as ^make\b, while a single \b would turn into a backspace character. The delimiter "toml" is
    // needed because patterns such as "^df(\\s|$)" contain a parenthesis followed by a quote,
    // which would end a plain raw string. That same ending is stricter than \b: it accepts "df -h"
    // but not "df-x", where \b sees a word end before the hyphen.
    static constexpr std::string_view text = R"toml(schema_version = 1

[filters.ansible-playbook]
match_command = "^ansible-playbook\\b"

[filters.basedpyright]
match_command = "^basedpyright\\b"

[filters.biome]
match_command = "^biome\\b"

[filters.brew-install]
match_command = "^brew\\s+(install|upgrade)\\b"

[filters.bundle-install]
match_command = "^bundle\\s+(install|update)\\b"

[filters.composer-install]
match_command = "^composer\\s+(install|update|require)\\b"

[filters.df]
match_command = "^df(\\s|$)"

[filters.dotnet-build]
match_command = "^dotnet\\s+build\\b"

[filters.du]
match_command = "^du\\b"

[filters.fail2ban-client]
match_command = "^fail2ban-client\\b"

[filters.gcc]
match_command = "^g(cc|\\+\\+)\\b"

[filters.gcloud]
match_command = "^gcloud\\b"

[filters.gradle]
match_command = "^(gradle|gradlew|\\./)gradlew?\\b"

[filters.hadolint]
match_command = "^hadolint\\b"

[filters.helm]
match_command = "^helm\\b"

[filters.iptables]
match_command = "^iptables\\b"

[filters.jira]
match_command = "^jira\\b"

[filters.jj]
match_command = "^jj\\b"

[filters.jq]
match_command = "^jq\\b"

[filters.just]
match_command = "^just\\b"

[filters.liquibase]
match_command = "(?:^|/)liquibase(?:\\s|$)"

[filters.make]
match_command = "^make\\b"

[filters.markdownlint]
match_command = "^markdownlint\\b"

[filters.mise]
match_command = "^mise\\s+(run|exec|install|upgrade)\\b"

[filters.mix-compile]
match_command = "^mix\\s+compile(\\s|$)"

[filters.mix-format]
match_command = "^mix\\s+format(\\s|$)"

[filters.nx]
match_command = "^(pnpm\\s+)?nx\\b"

[filters.ollama]
match_command = "^ollama\\s+run\\b"

[filters.oxlint]
match_command = "^oxlint\\b"

[filters.ping]
match_command = "^ping\\b"

[filters.pio-run]
match_command = "^pio\\s+run"

[filters.poetry-install]
match_command = "^poetry\\s+(install|lock|update)\\b"

[filters.pre-commit]
match_command = "^pre-commit\\b"

[filters.ps]
match_command = "^ps(\\s|$)"

[filters.pulumi-destroy]
match_command = "^pulumi\\s+destroy(\\s|$)"

[filters.pulumi-preview]
match_command = "^pulumi\\s+preview(\\s|$)"

[filters.pulumi-refresh]
match_command = "^pulumi\\s+refresh(\\s|$)"

[filters.pulumi-stack]
match_command = "^pulumi\\s+stack(\\s+(ls|output|history|select|init|rm|rename|tag|unselect|change-secrets-provider)\\b|\\s*$)"

[filters.pulumi-up]
match_command = "^pulumi\\s+up(\\s|$)"

[filters.quarto-render]
match_command = "^quarto\\s+render"

[filters.rsync]
match_command = "^rsync\\b"

[filters.shellcheck]
match_command = "^shellcheck\\b"

[filters.shopify-theme]
match_command = "^shopify\\s+theme\\s+(push|pull)"

[filters.skopeo]
match_command = "^skopeo\\b"

[filters.sops]
match_command = "^sops\\b"

[filters.spring-boot]
match_command = "^(mvn\\s+spring-boot:run|java\\s+-jar.*\\.jar|gradle\\s+.*bootRun)"

[filters.ssh]
match_command = "^ssh\\b"

[filters.stat]
match_command = "^stat\\b"

[filters.swift-build]
match_command = "^swift\\s+build\\b"

[filters.systemctl-status]
match_command = "^systemctl\\s+status\\b"

[filters.task]
match_command = "^task\\b"

[filters.terraform-plan]
match_command = "^terraform\\s+plan"

[filters.tofu-fmt]
match_command = "^tofu\\s+fmt(\\s|$)"

[filters.tofu-init]
match_command = "^tofu\\s+init(\\s|$)"

[filters.tofu-plan]
match_command = "^tofu\\s+plan(\\s|$)"

[filters.tofu-validate]
match_command = "^tofu\\s+validate(\\s|$)"

[filters.trunk-build]
match_command = "^trunk\\s+build"

[filters.turbo]
match_command = "^turbo\\b"

[filters.ty]
match_command = "^ty\\b"

[filters.uv-sync]
match_command = "^uv\\s+(sync|pip\\s+install)\\b"

[filters.xcodebuild]
match_command = "^xcodebuild\\b"

[filters.yadm]
match_command = "^yadm\\b"

[filters.yamllint]
match_command = "^yamllint\\b"

)toml";
    // The view points at static storage, so it stays valid for the whole run of the program and
    // callers may keep it or slices of it.
    return text;
}

}  // namespace pelunox::condense::toml_filter
