#pragma once
#include <optional>
#include <string>

#include "acct/account.h"
#include "acct/credential_store.h"
#include "platform/result.h"

namespace hollin {

// Saves an account: a new one (no old name), an edit or a rename (old name
// given). A non-empty `secret` goes to the credential store; an empty one
// keeps the secret stored under the old name (moved on a rename). The list is
// written sorted by name, without the secret. Refusals, in this order:
// "名字不能为空", "类型不对", an unreadable account list, "已有同名账号",
// "API Key 要填变量名，例如 GEMINI_API_KEY", "钥匙串打不开：{e}",
// "写入钥匙串失败：{e}", then the file write's own error.
Status store_account(CredentialStore& store, Account account,
                     const std::optional<std::string>& old_name);

// Deletes an account's record and its stored secret. An unreadable account
// list is refused and left alone; a name that no record has still rewrites
// the list. A failure to delete the secret is ignored.
Status remove_account(CredentialStore& store, const std::string& name);

}  // namespace hollin
