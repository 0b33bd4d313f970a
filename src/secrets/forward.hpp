#pragma once
// Forward declarations of the secrets module.

namespace pelunox::secrets {

class FileSecrets;
class SecretsStore;

}  // namespace pelunox::secrets
