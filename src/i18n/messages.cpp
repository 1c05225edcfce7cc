/*
 * Holds the fixed table of user-visible messages, keyed by their Chinese text, with English and
 * Japanese renderings, and turns a key into text in the current message language. tr reads the
 * language that apply_lang stored, through current_lang, finds the key row by row and returns an
 * owned copy; tr_args then fills "{name}" placeholders from name/value pairs. lang_name and
 * prompt_lang_rule derive, from that same current language, a language name and a Chinese
 * instruction naming the language the agent should write in. Each call reads the language at that
 * moment, so text built before a language change keeps the old language.
 */
#include "i18n/messages.h"

#include "i18n/lang.h"

namespace hollin {
namespace {

// Chinese key, English, Japanese. The key is the text written at the call
// site; lookups compare it byte for byte.
constexpr MessageRow MESSAGES[] = {
    // 0
    {"关于 Hollin", "About Hollin", "Hollin について"},
    // 1
    {"自动写代码机器人", "Automatic coding bot", "自動コーディングロボット"},
    // 2
    {"隐藏 Hollin", "Hide Hollin", "Hollin を隠す"},
    // 3
    {"隐藏其他", "Hide Others", "ほかを隠す"},
    // 4
    {"全部显示", "Show All", "すべてを表示"},
    // 5
    {"退出 Hollin", "Quit Hollin", "Hollin を終了"},
    // 6
    {"编辑", "Edit", "編集"},
    // 7
    {"撤销", "Undo", "取り消す"},
    // 8
    {"重做", "Redo", "やり直す"},
    // 9
    {"剪切", "Cut", "カット"},
    // 10
    {"复制", "Copy", "コピー"},
    // 11
    {"粘贴", "Paste", "ペースト"},
    // 12
    {"全选", "Select All", "すべてを選択"},
    // 13
    {"窗口", "Window", "ウインドウ"},
    // 14
    {"最小化", "Minimize", "しまう"},
    // 15
    {"缩放", "Zoom", "拡大/縮小"},
    // 16
    {"关闭窗口", "Close Window", "ウインドウを閉じる"},
    // 17
    {"有任务正在运行，停下后再换工作区", "A task is running. Stop it before switching workspaces.",
     "タスクの実行中です。止めてからワークスペースを切り替えてください。"},
    // 18
    {"没找到 Claude Code", "Claude Code not found", "Claude Code が見つかりません"},
    // 19
    {"打不开：{e}", "Can't open: {e}", "開けません：{e}"},
    // 20
    {"Hollin 退出时中断了这次运行，下次定时会重新处理",
     "Interrupted because Hollin quit. It will be picked up again on the next scheduled run.",
     "Hollin の終了で中断しました。次の定時実行でもう一度処理します。"},
    // 21
    {"任务文件不见了", "The task file is missing", "タスクファイルが見つかりません"},
    // 22
    {"没找到 Claude Code（claude 命令），请在设置里检查",
     "Claude Code (the claude command) was not found. Check Settings.",
     "Claude Code（claude コマンド）が見つかりません。設定を確認してください。"},
    // 23
    {"超时", "timed out", "タイムアウト"},
    // 24
    {"失败", "failed", "失敗"},
    // 25
    {"写日志失败：{e}", "Couldn't write the log: {e}", "ログを書き込めません：{e}"},
    // 26
    {"启动 Claude Code 失败：{e}", "Couldn't start Claude Code: {e}",
     "Claude Code を起動できません：{e}"},
    {"Claude Code 没能启动：它的看护进程 {n} 秒内没有回应，它启动的一切都已结束",
     "Claude Code could not be started: its keeper did not answer within {n} s, and everything "
     "it had started was ended",
     "Claude Code を起動できませんでした：見張りのプロセスが {n} 秒以内に応答しなかったため、"
     "起動したものはすべて終了しました"},
    // 27
    {"开始运行「{name}」", "Started “{name}”", "「{name}」を開始"},
    // 28
    {"超过 {n} 分钟，已结束", "Ran over {n} minutes and was ended",
     "{n} 分を超えたため終了しました"},
    // 29
    {"已手动停止", "Stopped manually", "手動で停止しました"},
    // 30
    {"Claude Code 被结束了（没有退出码，可能是进程被系统或其他程序关掉）{x}",
     "Claude Code was killed (no exit code; the system or another program may have closed it) {x}",
     "Claude Code "
     "が終了させられました（終了コードなし。システムや他のプログラムに閉じられた可能性があります）{"
     "x}"},
    // 31
    {"Claude Code 异常退出（退出码 {code}）：{x}",
     "Claude Code exited abnormally (exit code {code}): {x}",
     "Claude Code が異常終了しました（終了コード {code}）：{x}"},
    {"Claude Code 异常退出（退出码 {code}）", "Claude Code exited abnormally (exit code {code})",
     "Claude Code が異常終了しました（終了コード {code}）"},
    // 32
    {"类别不对", "Wrong kind", "種類が正しくありません"},
    // 33
    {"已有同名任务", "A task with this name already exists", "同じ名前のタスクがすでにあります"},
    // 34
    {"任务不见了", "The task is missing", "タスクが見つかりません"},
    // 35
    {"已有同名项目", "A project with this name already exists",
     "同じ名前のプロジェクトがすでにあります"},
    // 36
    {"找不到这个文件", "File not found", "ファイルが見つかりません"},
    // 37
    {"不对", "Invalid", "正しくありません"},
    // 38
    {"已有同名的「{name}」，先改名或删掉那个再恢复",
     "“{name}” already exists. Rename or delete it first, then restore.",
     "同じ名前の「{name}」があります。先に名前を変えるか削除してから復元してください。"},
    // 39
    {"名称不能为空，也不能包含 / \\ : 或以 . 开头",
     "Name can't be empty, contain / \\ : or start with a dot",
     "名前は空にできず、/ \\ : を含めたり . で始めたりできません"},
    // 40
    {"文件名不对", "Invalid file name", "ファイル名が正しくありません"},
    // 41
    {"这张单子已经处理掉了", "This item has already been handled", "この項目はすでに処理済みです"},
    // 42
    {"AI 60 分钟没做完，先停了", "The AI didn't finish within 60 minutes and was stopped",
     "AI が 60 分で終わらなかったため停止しました"},
    // 43
    {"AI 没有回复：{x}", "The AI didn't reply: {x}", "AI から返信がありません：{x}"},
    // 44
    {"钥匙串打不开：{e}", "Can't open the keychain: {e}", "キーチェーンを開けません：{e}"},
    // 45
    {"名字不能为空", "Name can't be empty", "名前を入力してください"},
    // 46
    {"类型不对", "Invalid type", "種類が正しくありません"},
    // 47
    {"已有同名账号", "An account with this name already exists",
     "同じ名前のアカウントがすでにあります"},
    // 48
    {"API Key 要填变量名，例如 GEMINI_API_KEY",
     "An API key needs a variable name, e.g. GEMINI_API_KEY",
     "API キーには変数名が必要です（例：GEMINI_API_KEY）"},
    // 49
    {"写入钥匙串失败：{e}", "Couldn't save to the keychain: {e}",
     "キーチェーンに保存できません：{e}"},
    // 50
    {"看不懂定时「{s}」，可以写：每 5 分钟 / 每 2 小时 / 每天 09:00 / 工作日 每天 18:30",
     "Can't read schedule “{s}”. Try: every 5 min / every 2 hours / daily 09:00 / weekdays 18:30",
     "スケジュール「{s}」を読めません。例：5 分ごと / 2 時間ごと / 毎日 09:00 / 平日 18:30"},
    // 51
    {"这里用自然语言写你的项目：代码在哪（本地路径或 git/svn 地址，没有就 "
     "clone）、项目之间什么关系。\n"
     "各项目怎么测试、发版看仓库里的 README 和脚本。\n"
     "不要改 .github/ 和签名相关的文件。\n",
     "Describe your projects here in plain language: where the code is (local path or git/svn URL; "
     "clone it if missing) and how the projects relate.\n"
     "How to test and release each one is in the repo's README and scripts.\n"
     "Don't change .github/ or anything related to signing.\n",
     "ここにプロジェクトを自然な言葉で書きます：コードの場所（ローカルパスや git/svn "
     "のアドレス。なければ clone）、プロジェクト同士の関係。\n"
     "テストやリリースの方法はリポジトリの README とスクリプトを見てください。\n"
     ".github/ と署名関連のファイルは変更しないでください。\n"},
    // 52
    {"示例项目", "Example project", "サンプルプロジェクト"},
    // 53
    {"账号列表读不了：{e}", "Can't read the account list: {e}", "アカウント一覧を読めません：{e}"},
    // 54
    {"文件夹不是本用户私有的，没有使用：{e}",
     "The folder isn't private to this user and was not used: {e}",
     "フォルダーがこのユーザー専用ではないため使用しません：{e}"},
    // 55
    {"AI 输出超过 64 MiB，先停了", "The AI's output passed 64 MiB and it was stopped",
     "AI の出力が 64 MiB を超えたため停止しました"},
    // 56
    {"关闭", "Close", "閉じる"},
    {"确定", "OK", "はい"},
    {"取消", "Cancel", "キャンセル"},
    // 57
    {"「{path}」不是真正的文件夹（可能是链接），Hollin 不经由它读写",
     "“{path}” is not a real folder (perhaps a link); Hollin doesn't read or write through it",
     "「{path}」は実際のフォルダーではない（リンクなど）ため、Hollin "
     "はそれを経由して読み書きしません"},
    // 58
    {"名称太长，最多 {n} 字节（一个汉字算 3 字节）",
     "Name is too long: at most {n} bytes (a Chinese character counts as 3)",
     "名前が長すぎます。{n} バイト以内にしてください（漢字 1 文字は 3 バイト）"},
    // 59
    {"… 有 {n} 步没有显示，完整输出在日志里",
     "… {n} steps not shown; the whole output is in the log",
     "… {n} 件のステップは表示していません。出力の全体はログにあります"},
    // 60
    {"不知道主文件夹在哪，工作区要写完整路径",
     "The home folder is unknown: give the workspace as a full path",
     "ホームフォルダーが分からないため、ワークスペースは完全なパスで指定してください"},
    // 61
    {"写防护设置失败，没有启动 Claude Code：{e}",
     "Couldn't write the guard settings, so Claude Code was not started: {e}",
     "ガード設定を書き込めないため、Claude Code を起動しませんでした：{e}"},
    // 62
    {"读回的内容与写入的不同", "what was read back differs from what was written",
     "読み戻した内容が書き込んだ内容と異なります"},
    // 63
    {"工作区「{path}」正由另一个 Hollin "
     "使用：这个窗口不定时也不运行其中的任务。关掉另一个后重新打开 Hollin",
     "The workspace “{path}” is in use by another Hollin: this window neither schedules nor runs "
     "its tasks. Close the other one, then open Hollin again",
     "ワークスペース「{path}」は別の Hollin が使用中です。このウインドウではタスクの定時実行も"
     "実行もしません。もう一方を閉じてから Hollin を開き直してください"},
    {"工作区「{path}」的锁拿不到（{e}）：这个窗口不定时也不运行其中的任务",
     "Couldn't take the lock of the workspace “{path}” ({e}): this window neither schedules nor "
     "runs its tasks",
     "ワークスペース「{path}」のロックを取得できません（{e}）。このウインドウではタスクの定時実行も"
     "実行もしません"},
    {"锁文件一直在被改动", "the lock file kept changing", "ロックファイルが変更され続けています"},
    {"工作区「{path}」是只读的：运行记录和文档都写不进去",
     "The workspace “{path}” is read-only: no run record or document can be written there",
     "ワークスペース「{path}」は読み取り専用です。実行の記録も文書も書き込めません"},
    {"这个窗口没有持有工作区：「{x}」接着处理的运行在持有它的 Hollin 窗口里开始",
     "This window doesn't hold the workspace: the follow-up run of “{x}” starts in the Hollin "
     "window that holds it",
     "このウインドウはワークスペースを保持していません。「{x}」の続きの実行は、保持している "
     "Hollin のウインドウで始まります"},
    {"工作区「{path}」锁不上（{e}），这里什么都不运行：「{x}」接着处理的运行没有开始",
     "The workspace “{path}” couldn't be locked ({e}), so nothing runs here: the follow-up run "
     "of “{x}” was not started",
     "ワークスペース「{path}」をロックできないため（{e}）、ここでは何も実行しません。「{x}」の続き"
     "の実行は始まっていません"},
    // 64
    {"设置文件读不了（{e}），原文件已移到「{path}」，现用默认设置",
     "The settings file couldn't be read ({e}). It was moved to “{path}” and the defaults are in "
     "use",
     "設定ファイルを読めませんでした（{e}）。元のファイルは「{path}"
     "」に移し、既定の設定を使っています"},
    // 65
    {"设置文件「{path}」读不了（{e}），也移不开（{x}）：现用默认设置，Hollin "
     "不会覆盖这个文件，这次的更改不会保存",
     "The settings file “{path}” couldn't be read ({e}) nor moved aside ({x}). The defaults are in "
     "use; Hollin won't write over the file, so changes made now won't be kept",
     "設定ファイル「{path}」を読めず（{e}）、移動もできませんでした（{x}）。既定の設定を使い、"
     "このファイルは上書きしないため、今回の変更は保存されません"},
    {"设置文件第 {line} 行第 {column} 列读不了，原文件已移到「{path}」，现用默认设置",
     "The settings file couldn't be read at line {line}, column {column}. It was moved to "
     "“{path}” and the defaults are in use",
     "設定ファイルの {line} 行 {column} 列目を読めませんでした。元のファイルは「{path}"
     "」に移し、既定の設定を使っています"},
    {"设置文件「{path}」第 {line} 行第 {column} 列读不了，也移不开（{x}）：现用默认设置，"
     "Hollin 不会覆盖这个文件，这次的更改不会保存",
     "The settings file “{path}” couldn't be read at line {line}, column {column}, nor moved "
     "aside ({x}). The defaults are in use; Hollin won't write over the file, so changes made "
     "now won't be kept",
     "設定ファイル「{path}」の {line} 行 {column} 列目を読めず、移動もできませんでした（{x}）。"
     "既定の設定を使い、このファイルは上書きしないため、今回の変更は保存されません"},
    {"设置没有保存：{e}", "The setting was not saved: {e}", "設定を保存できませんでした：{e}"},
    {"有 {n} 次运行的记录写不进运行日志，也无法留到下次启动：现在关闭，它们会丢失。",
     "{n} run(s) could not be written to the run journal, nor kept for the next start: if you "
     "close now, they are lost.",
     "{n} "
     "件の実行の記録を実行履歴に書き込めず、次回の起動に残すこともできません。今閉じると失われます"
     "。"},
    {"仍然关闭", "Close anyway", "それでも閉じる"},
    {"保持打开", "Keep open", "開いたままにする"},
    // Why a settings file could not be used; a field is named as the file spells it.
    {"缺少「{name}」这一项", "the field “{name}” is missing", "「{name}」の項目がありません"},
    {"「{name}」应为 true 或 false", "“{name}” must be true or false",
     "「{name}」は true か false でなければなりません"},
    {"「{name}」应为加引号的文字", "“{name}” must be text in quotes",
     "「{name}」は引用符で囲んだ文字列でなければなりません"},
    {"「{name}」应为加引号的文字或 null", "“{name}” must be text in quotes or null",
     "「{name}」は引用符で囲んだ文字列か null でなければなりません"},
    {"「{name}」写了不止一次", "“{name}” is given more than once",
     "「{name}」が複数回書かれています"},
    {"内容应为一个 JSON 对象", "the content must be a JSON object",
     "内容は JSON オブジェクトでなければなりません"},
    {"列表应有 2 到 4 项，这里有 {n} 项", "the list must hold 2 to 4 values, not {n}",
     "リストの値は 2～4 個のはずですが、{n} 個あります"},
    {"括号嵌套超过 {n} 层", "brackets are nested more than {n} levels deep",
     "括弧の入れ子が {n} 段を超えています"},
    {"不是有效的 JSON", "not valid JSON", "有効な JSON ではありません"},
    // 66
    {"这个文档有 {n}，超过 {s}，太大了，这里不显示；文件原样留在文件夹里",
     "This document is {n}, over {s}: too large to show here. The file is kept as it is in its "
     "folder",
     "この文書は {n} で {s} を超えているため、ここには表示しません。ファイルはフォルダーにそのまま"
     "あります"},
    // 67
    {"这个文档超过 {s}，不能在这里修改；请在文件夹里编辑它",
     "This document is over {s} and can't be changed here; edit it in its folder",
     "この文書は {s} を超えているため、ここでは変更できません。フォルダーで編集してください"},
    // 68
    {"写进去会让单子超过 {s}，所以没有写入",
     "This would make the sheet larger than {s}, so nothing was added to it",
     "書き込むとシートが {s} を超えるため、何も書き込みませんでした"},
    {"这张单子在写入前被移走或换掉了，没有写入",
     "The sheet was moved or replaced before it could be written, so nothing was written",
     "書き込む前にシートが移動または置き換えられたため、何も書き込みませんでした"},
    {"这张单子在写入时被别的程序改了，没有写入",
     "Another program changed the sheet while it was being written, so nothing was written",
     "書き込み中に別のプログラムがシートを変更したため、何も書き込みませんでした"},
    {"这张单子已经不在待处理的文件夹里了（已处理、移走或删掉）",
     "The sheet is no longer in its pending folder (decided, moved or deleted)",
     "シートはもう保留中のフォルダーにありません（処理済み・移動・削除）"},
    // 69
    {"任务文件超过 {s}，不能运行；请在文件夹里把它改小",
     "The task file is over {s} and can't be run; make it smaller in its folder",
     "タスクファイルが {s} を超えているため実行できません。フォルダーで小さくしてください"},
    // 70
    {"写运行记录失败：{e}", "Couldn't write the run history: {e}", "実行履歴を書き込めません：{e}"},
    // Runs asked for around a change of workspace.
    {"工作区在这期间换了，这次运行没有排队",
     "The workspace was switched meanwhile, so this run was not queued",
     "その間にワークスペースが切り替わったため、この実行はキューに入りませんでした"},
    {"工作区在这期间换了，这次决定没有记下",
     "The workspace was switched meanwhile, so this decision was not recorded",
     "その間にワークスペースが切り替わったため、この決定は記録しませんでした"},
    {"决定已记在单子里，但「{x}」接着处理的运行没有开始：{e}",
     "The decision is recorded in its sheet, but the follow-up run of “{x}” was not started: {e}",
     "決定はシートに記録しましたが、「{x}」の続きの実行は始まりませんでした：{e}"},
    {"换了工作区，排队的「{x}」没有运行",
     "The workspace was switched, so the queued run of “{x}” did not start",
     "ワークスペースを切り替えたため、待機中の「{x}」は実行されませんでした"},
    {"「{x}」正在运行，后面还有 {n} 个运行在排队：它和排队的都结束或停下后，才能换工作区",
     "“{x}” is running and {n} more runs wait after it: switch workspaces once it and the "
     "waiting runs have ended or been stopped",
     "「{x}」の実行中で、あと {n} 件が待っています。それと待っている実行がすべて終わるか止まって"
     "から、ワークスペースを切り替えてください"},
    {"没有换工作区：旧工作区的 .vantry 里要有空间，写下还在等着的运行记录（{e}）",
     "The workspace was not switched: the old workspace's .vantry needs room for the run history "
     "still waiting to be written ({e})",
     "ワークスペースは切り替えていません。前のワークスペースの .vantry に、まだ書けていない実行履歴"
     "を書く空きが必要です（{e}）"},
};

// Scans the table in order, comparing whole keys byte for byte, and the first row whose zh column
// equals the key wins. Any language other than "ja" gets the English column, so a code outside the
// three known ones reads as English. The returned view points into the static table or, when the
// key is returned, into the caller's key, so it lives only as long as that key does.
std::string_view translate(std::string_view key, std::string_view lang) {
    // For "zh" no search is needed because the key already is the Chinese text.
    if (lang == "zh") return key;
    for (const MessageRow& row : MESSAGES)
        if (row.zh == key) return lang == "ja" ? row.ja : row.en;
    // A key that is not in the table comes back unchanged, so it shows in Chinese in every
    // language rather than failing.
    return key;
}

// Replaces every occurrence of from, left to right. After each replacement the search resumes just
// past the inserted text, so a value that itself contains from is not expanded again and the loop
// ends. Example: text "{n}/{n}", from "{n}", to "5": a match at 0 gives "5/{n}" and pos 1, a match
// at 2 gives "5/5" and pos 3, then no match is left.
void replace_all(std::string& text, std::string_view from, std::string_view to) {
    size_t pos = 0;
    while ((pos = text.find(from, pos)) != std::string::npos) {
        text.replace(pos, from.size(), to);
        // With an empty to, pos stays at the match point, which is correct because the matched
        // text has already been removed there.
        pos += to.size();
    }
}

}  // namespace

// Exposes the whole table as a read-only span over static storage, so the span stays valid for the
// life of the program and callers can inspect every row without going through translation.
std::span<const MessageRow> message_table() {
    return MESSAGES;
}

// Reads the language once, under its shared lock, and copies the result into an owned string, so
// the return value depends neither on the key's storage nor on a later language change.
std::string tr(std::string_view key) {
    return std::string(translate(key, current_lang()));
}

// Translates first and substitutes afterwards, so placeholders are found in the chosen language's
// text; this works because each row uses the same placeholder names in all three columns. An arg
// whose placeholder is absent changes nothing, and a placeholder with no matching arg stays in the
// text literally. Example: key "超过 {n} 分钟，已结束" with n = "30" while the language is "en" becomes
// "Ran over 30 minutes and was ended".
std::string tr_args(std::string_view key, const MessageArgs& args) {
    std::string text = tr(key);
    for (const auto& [name, value] : args) {
        // Builds the braced form "{name}", so only placeholders match and a bare word equal to the
        // name elsewhere in the text is left alone; the pattern is never empty.
        std::string placeholder = "{";
        placeholder.append(name).append("}");
        replace_all(text, placeholder, value);
    }
    return text;
}

// Gives the current message language's name in Chinese, adding the native name in parentheses for
// English and Japanese; anything other than "en" or "ja" counts as Chinese. The wording matches
// the language names used inside prompt_lang_rule.
std::string_view lang_name() {
    std::string_view lang = current_lang();
    if (lang == "en") return "英文（English）";
    if (lang == "ja") return "日文（日本語）";
    return "中文";
}

// The rule is part of the Chinese prompt, so it is Chinese in every language;
// only the language the agent is told to write in changes.
std::string_view prompt_lang_rule() {
    // Reads the language once, so both tests below compare against the same value even if
    // apply_lang runs on another thread in between.
    std::string_view lang = current_lang();
    // clang-format off
    if (lang == "en")
        return "所有给人看的内容（过程说明、在原平台的回复和评论、待确认单、验收单、处理报告、邮件）"
               "一律用英文（English）写。"
               "下面的规则是中文写的，照做即可；"
               "但文件夹名、文件头字段名和取值（如「任务:」「标题:」「结果: 同意做」）"
               "以及「## 技术细节」「## 讨论」这两个小节标题保持中文原样，软件靠它们识别。";
    // The "en" and "ja" texts differ only in the language they name. Both tell the agent to keep
    // folder names, header field names and values, and the two section headings in Chinese,
    // because the text says the software recognizes them by that exact spelling. For "zh" and any
    // other value, the shorter rule below only asks for Chinese.
    if (lang == "ja")
        return "所有给人看的内容（过程说明、在原平台的回复和评论、待确认单、验收单、处理报告、邮件）"
               "一律用日文（日本語）写。"
               "下面的规则是中文写的，照做即可；"
               "但文件夹名、文件头字段名和取值（如「任务:」「标题:」「结果: 同意做」）"
               "以及「## 技术细节」「## 讨论」这两个小节标题保持中文原样，软件靠它们识别。";
    // clang-format on
    return "过程中的说明、评论、报告一律用中文。";
}

}  // namespace hollin
