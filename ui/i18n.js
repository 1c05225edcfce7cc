// The page's texts. Every text the page shows is written in Chinese in the page's
// script; that text is the key under which the English and Japanese forms are kept.
// The language is fixed for the life of the page: a change reloads it.

let LANG = "zh";
let LOCALE = "zh-CN";

const LOCALES = Object.freeze({ zh: "zh-CN", en: "en-US", ja: "ja-JP" });

// Rows: [Chinese key, [English, Japanese]]. Placeholders and tags must match the key.
// Where one Chinese text needs other words in another place, a row of its own adds
// the place's name as a third item, and the call names it: t(text, values, place).
const DICT = [
  // Fixed texts of the page skeleton
  ["自动运行", ["Auto-run", "自動実行"]],
  ["林舟 · 自动写代码机器人", ["Automatic coding bot", "自動コーディングロボット"]],
  // Run durations and statuses
  ["{m} 分 {s} 秒", ["{m}m {s}s", "{m} 分 {s} 秒"]],
  ["{s} 秒", ["{s}s", "{s} 秒"]],
  ["处理中", ["In progress", "処理中"]],
  ["已完成", ["Done", "完了"]],
  ["失败", ["Failed", "失敗"]],
  ["超时", ["Timed out", "タイムアウト"]],
  ["已停止", ["Stopped", "停止"]],
  // Discussion and technical details
  ["我", ["Me", "自分"]],
  ["讨论", ["Discussion", "やりとり"]],
  ["技术细节", ["Technical details", "技術的な詳細"]],
  ["内容太长，以下按原文显示。", ["This text is long: the rest is shown as written.", "内容が長いため、以下は原文のまま表示します。"]],
  // Navigation
  ["运行中", ["Running", "実行中"]],
  ["排队中", ["Queued", "待機中"]],
  ["已暂停", ["Paused", "一時停止中"]],
  ["总开关关", ["All paused", "全体停止中"]],
  ["定时有误", ["Bad schedule", "スケジュール誤り"]],
  ["下次运行", ["Next run", "次回実行"]],
  ["待确认", ["To confirm", "確認待ち"]],
  ["待验收", ["To review", "検収待ち"]],
  ["正在运行", ["Running", "実行中"]],
  ["运行记录", ["Run history", "実行履歴"]],
  ["任务", ["Tasks", "タスク"]],
  ["新任务", ["New task", "新しいタスク"]],
  ["工作区", ["Workspace", "ワークスペース"]],
  ["项目", ["Projects", "プロジェクト"]],
  ["回收站", ["Trash", "ゴミ箱"]],
  ["已暂停，正在跑的会跑完", ["Paused; the current run will finish", "一時停止中。実行中のものは最後まで続きます"]],
  ["按各任务的定时执行", ["Runs each task on its schedule", "タスクのスケジュールで実行"]],
  // List pane
  ["正在处理…", ["Working…", "処理中…"]],
  ["勾选", ["Select", "選択"]],
  ["没有等你验收的。<br>AI 做完并发布上线一件事，就会出现在这里。", ["Nothing to review.<br>When the AI finishes and releases something, it shows up here.", "検収待ちはありません。<br>AI が作業を終えてリリースすると、ここに表示されます。"]],
  ["没有要你确认的。<br>AI 遇到复杂、可能影响现有结构的任务，会先放在这里等你批量确认。", ["Nothing to confirm.<br>When the AI meets a complex task that could affect existing structure, it waits here for your go-ahead.", "確認待ちはありません。<br>既存の構成に影響しそうな複雑なタスクは、ここであなたの確認を待ちます。"]],
  ["现在没有任务在跑。", ["Nothing is running.", "実行中のタスクはありません。"]],
  ["还没有运行过。", ["No runs yet.", "まだ実行していません。"]],
  ["还没有运行过。<br>点右上角「立即执行」试一次。", ["No runs yet.<br>Click “Run now” at the top right to try it.", "まだ実行していません。<br>右上の「今すぐ実行」で試せます。"]],
  ["{d} 删除", ["Deleted {d}", "{d} 削除"]],
  ["回收站是空的。<br>删除的任务和项目会先放在这里，可以恢复。", ["Trash is empty.<br>Deleted tasks and projects go here first and can be restored.", "ゴミ箱は空です。<br>削除したタスクやプロジェクトはまずここに入り、復元できます。"]],
  ["新项目", ["New project", "新しいプロジェクト"]],
  ["还有 {n} 条", ["{n} more", "ほか {n} 件"]],
  // Task modes
  ["全自动", ["Fully automatic", "全自動"]],
  ["敏感的需确认", ["Confirm sensitive work", "重要な操作は確認"]],
  ["全自动：什么都直接做，不写待确认｜敏感的需确认：删数据、计费、安全权限、对外不可撤回的才等你确认", ["Fully automatic: does everything directly and writes nothing to confirm｜Confirm sensitive work: waits for you only on deleting data, billing, security permissions and outside actions that can't be undone", "全自動：すべてそのまま実行し、確認待ちは作りません｜重要な操作は確認：データ削除・課金・セキュリティ権限・外部への取り消せない操作だけ確認を待ちます"]],
  // Sheet view
  ["打开原始链接", ["Open original link", "元のリンクを開く"]],
  ["对勾选的 {n} 条：", ["For {n} selected:", "選択した {n} 件："]],
  ["不通过时写清楚哪里不对，AI 会照着改", ["When rejecting, say what is wrong; the AI fixes it accordingly", "不合格のときは何が違うかを書いてください。AI がそのとおりに直します"]],
  ["补充要求或不做的原因（可不填）", ["Extra requirements, or why not (optional)", "追加の要望、またはやらない理由（任意）"]],
  ["来自「{x}」", ["From “{x}”", "「{x}」から"]],
  ["提交验收", ["submitted for review", "検収依頼"]],
  ["等你确认", ["waiting for you", "確認待ち"]],
  ["Claude Code 正在处理…（回复会显示在上面「讨论」里，做完会更新单子）", ["Claude Code is working… (the reply shows in “Discussion” above, and the sheet is updated when done)", "Claude Code が処理中…（返信は上の「やりとり」に表示され、終わるとシートが更新されます）"]],
  ["跟 Claude Code 说话：提问、改方案，或直接下指令，例如「现在就发布」", ["Talk to Claude Code: ask, change the plan, or give an order, e.g. “Release now”", "Claude Code に話しかける：質問、方針の変更、または直接の指示。例：「今すぐリリースして」"]],
  ["Enter 发送 · Shift+Enter 换行 · 直接交给本机 Claude Code 执行", ["Enter to send · Shift+Enter for a new line · handled by Claude Code on this computer", "Enter で送信 · Shift+Enter で改行 · このパソコンの Claude Code がそのまま実行します"]],
  ["都验收完了。", ["All reviewed.", "すべて検収しました。"]],
  ["没有要确认的。", ["Nothing to confirm.", "確認するものはありません。"]],
  // Task view
  ["停止并暂停", ["Stop and pause", "停止して一時停止"]],
  ["立即执行", ["Run now", "今すぐ実行"]],
  ["暂停此任务", ["Pause task", "タスクを一時停止"]],
  ["恢复此任务", ["Resume task", "タスクを再開"]],
  ["运行过程", ["Progress", "実行の経過"]],
  ["任务内容", ["Task content", "タスク内容"]],
  ["在左边选一次运行查看过程。", ["Pick a run on the left to see its progress.", "左で実行を選ぶと経過が表示されます。"]],
  ["更早的 {n} 步没有显示，完整输出在日志 {log}", ["{n} earlier steps not shown; the whole output is in the log {log}", "それより前の {n} 件のステップは表示していません。出力の全体はログ {log} にあります"]],
  ["更早的 {n} 步没有显示，完整输出在日志里", ["{n} earlier steps not shown; the whole output is in the log", "それより前の {n} 件のステップは表示していません。出力の全体はログにあります"]],
  // Project editor
  ["删除", ["Delete", "削除"]],
  ["保存", ["Save", "保存"]],
  ["项目名称", ["Project name", "プロジェクト名"]],
  ["例如：Fernlow", ["e.g. Fernlow", "例：Fernlow"]],
  ["固定不变，改名后任务里的「相关项目」照样对得上", ["Never changes, so tasks' “Related projects” still match after a rename", "変わりません。名前を変えてもタスクの「関連プロジェクト」はそのまま対応します"]],
  ["说明（提示词）", ["Description (prompt)", "説明（プロンプト）"]],
  ["<b>这就是一段提示词。</b>里面写几件事、几个项目都可以，用自然语言描述就行：代码在哪、项目之间什么关系、怎么测试发版部署、哪些文件别动。没有固定格式，每次运行原样交给 AI，细节它会自己去仓库里看。", ["<b>This is a prompt.</b> Describe one or several projects in plain language: where the code is, how projects relate, how to test, release and deploy, and which files not to touch. There's no fixed format; it goes to the AI as-is on every run, and the AI reads the repos for details.", "<b>これはプロンプトです。</b>いくつのプロジェクトを書いてもかまいません。自然な言葉で、コードの場所、プロジェクト同士の関係、テスト・リリース・デプロイの方法、触ってはいけないファイルを書きます。決まった形式はなく、毎回そのまま AI に渡され、細かいことは AI がリポジトリを見て判断します。"]],
  ["例如：github.com/你的组织/你的仓库，本地 ~/Code/你的仓库，后端 mvn、前端 pnpm……", ["e.g. github.com/your-org/your-repo, locally ~/Code/your-repo, back end mvn, front end pnpm…", "例：github.com/組織/リポジトリ、ローカルは ~/Code/リポジトリ、バックエンドは mvn、フロントエンドは pnpm……"]],
  ["选一个项目，或者新建一个。", ["Pick a project, or create one.", "プロジェクトを選ぶか、新しく作成してください。"]],
  // Trash
  ["彻底删除", ["Delete forever", "完全に削除"]],
  ["恢复", ["Restore", "復元"]],
  ["回收站是空的。", ["Trash is empty.", "ゴミ箱は空です。"]],
  ["清空回收站", ["Empty trash", "ゴミ箱を空にする"]],
  // Settings
  ["自定义", ["Custom", "カスタム"]],
  ["多个变量", ["Several variables", "複数の変数"]],
  ["跟随系统", ["Follow system", "システムに従う"]],
  ["设置", ["Settings", "設定"]],
  ["语言", ["Language", "言語"]],
  ["界面大小", ["Interface size", "表示サイズ"]],
  ["小", ["Small", "小"]],
  ["标准", ["Standard", "標準"]],
  ["大", ["Large", "大"]],
  ["{k}+ / {k}- / {k}0 也可调整", ["{k}+ / {k}- / {k}0 also work", "{k}+ / {k}- / {k}0 でも調整できます"]],
  ["更换…", ["Change…", "変更…"]],
  ["在资源管理器中打开", ["Open in Explorer", "エクスプローラーで開く"]],
  ["在访达中打开", ["Open in Finder", "Finder で開く"]],
  ["已找到", ["Found", "見つかりました"]],
  ["没找到 claude 命令，请先安装 Claude Code", ["The claude command was not found. Install Claude Code first.", "claude コマンドが見つかりません。先に Claude Code をインストールしてください"]],
  ["人工验收", ["Review in Hollin", "Hollin で検収"]],
  ["开：AI 发布后写验收单，你在左侧「待验收」里点通过 / 不通过。", ["On: after a release the AI writes a review sheet, and you click Accept / Reject under “To review” on the left.", "オン：AI はリリース後に検収シートを書き、あなたは左の「検収待ち」で合格 / 不合格を押します。"]],
  ["关：在原平台验收。AI 发布后把状态改成已完成（TB「已解决」、GitHub 关闭 issue），你测试后关闭；有问题就重新打开并留言，AI 接着改。", ["Off: review on the original platform. After a release the AI marks the item done (“Resolved” in TB, the issue closed on GitHub), and you close it after testing; if something is wrong, reopen it with a comment and the AI keeps working on it.", "オフ：元のプラットフォームで検収します。AI はリリース後に状態を完了にし（TB は「解決済み」、GitHub は issue をクローズ）、あなたがテストして閉じます。問題があれば再び開いてコメントすると、AI が続けて直します。"]],
  // Accounts
  ["账号（可选，所有任务通用）", ["Accounts (optional, shared by all tasks)", "アカウント（任意、すべてのタスク共通）"]],
  ["本机已经配好的 git、svn、ssh 不用填。需要时在这里加：密码、令牌加密存在{store}，界面上不显示；运行时自动交给 AI，日志里显示为 ***。", ["No need to add git, svn or ssh already set up on this computer. Add others here: passwords and tokens are encrypted in {store} and never shown; they're handed to the AI at run time and appear as *** in logs.", "このパソコンで設定済みの git・svn・ssh は不要です。必要なものをここに追加します。パスワードやトークンは{store}に暗号化して保存され、画面には表示されません。実行時に AI に渡され、ログでは *** と表示されます。"]],
  ["Windows 凭据管理器", ["Windows Credential Manager", "Windows 資格情報マネージャー"]],
  ["系统钥匙串", ["the system keychain", "システムのキーチェーン"]],
  ["名字 / 用途", ["Name / purpose", "名前 / 用途"]],
  ["类型", ["Type", "種類"]],
  ["地址 / 变量名", ["Address / variable", "アドレス / 変数名"]],
  ["（没填密码）", ["(no password)", "（パスワード未入力）"]],
  ["修改…", ["Edit…", "編集…"]],
  ["还没有账号。", ["No accounts yet.", "まだアカウントがありません。"]],
  ["新账号…", ["New account…", "新しいアカウント…"]],
  // Run header and task editor
  ["下次", ["Next", "次回"]],
  ["{x} 开始", ["started {x}", "{x} 開始"]],
  ["名称", ["Name", "名前"]],
  ["固定不变，改名不影响定时、运行记录和待确认单", ["Never changes; a rename keeps the schedule, the run history and the sheets to confirm", "変わりません。名前を変えてもスケジュール・実行履歴・確認待ちシートはそのままです"]],
  ["多久跑一次", ["How often", "実行間隔"]],
  ["每 N 分钟 / 每 N 小时 / 每天 09:00 / 工作日 每天 18:30", ["every N min / every N hours / daily 09:00 / weekdays daily 18:30", "N 分ごと / N 時間ごと / 毎日 09:00 / 平日 毎日 18:30"]],
  ["分钟", ["min", "分"]],
  ["模式", ["Mode", "モード"]],
  ["相关项目", ["Related projects", "関連プロジェクト"]],
  ["不选 = 全部", ["None = all", "未選択 = すべて"]],
  ["<b>任务内容也是一段提示词。</b>写清楚去哪里找新任务、做完怎么发布、报告发给谁。AI 会自己分流：不明确的直接回复对方补充；能重现的 bug 和清楚的需求直接做完上线，{done}；复杂、可能影响现有结构的先放「待确认」，等你确认了再做。", ["<b>A task is also a prompt.</b> Say where to find new work, how to release when done, and who gets the report. The AI sorts things itself: unclear requests get a reply asking for details; reproducible bugs and clear requests are fixed and released, {done}; complex changes that could affect existing structure go to “To confirm” and wait for you.", "<b>タスク内容もプロンプトです。</b>新しい作業をどこで探すか、終わったらどうリリースするか、報告を誰に送るかを書きます。AI が自分で振り分けます：不明確なものは相手に補足を頼み、再現できるバグや明確な要望はそのまま直してリリースし、{done}。既存の構成に影響しそうな複雑なものは「確認待ち」に置き、あなたの確認を待ちます。"]],
  ["交到「待验收」", ["then sent to “To review”", "「検収待ち」に回します"]],
  ["在原平台改成已完成，等人测试关闭", ["then marked done on the original platform for someone to test and close", "元のプラットフォームで完了にし、人がテストして閉じます"]],
  ["删除任务", ["Delete task", "タスクを削除"]],
  // New-task panel
  ["空白", ["Blank", "空白"]],
  ["自己写", ["Write your own", "自分で書く"]],
  ["处理 GitHub issue", ["Handle GitHub issues", "GitHub issue の対応"]],
  ["自动修复发版", ["Fix and release automatically", "自動で修正してリリース"]],
  ["处理 TB 任务", ["Handle Teambition tasks", "Teambition タスクの対応"]],
  ["例如：处理云梯报表 issue", ["e.g. Handle Cobbrook issues", "例：Cobbrook の issue 対応"]],
  ["每天 09:00", ["daily 09:00", "毎日 09:00"]],
  ["每 N 分钟 / 每 N 小时 / 每天 09:00", ["every N min / every N hours / daily 09:00", "N 分ごと / N 時間ごと / 毎日 09:00"]],
  ["用大白话写：去哪找新任务、做完怎么发布、通知谁。", ["In plain words: where to find new work, how to release when done, whom to tell.", "普通の言葉で：どこで新しい作業を探すか、終わったらどうリリースするか、誰に知らせるか。"]],
  ["取消", ["Cancel", "キャンセル"]],
  ["创建", ["Create", "作成"]],
  // Toasts, dialogs and context-menu entries
  ["AI 回复了", ["The AI replied", "AI が返信しました"]],
  ["AI 的回复没能记进单子", ["The AI's reply could not be recorded in the sheet", "AI の返信をシートに記録できませんでした"]],
  ["你的留言没能记进单子", ["Your message could not be recorded in the sheet", "あなたのメッセージをシートに記録できませんでした"]],
  ["知道了", ["Got it", "了解"]],
  ["先写一句哪里不对，再点「不通过」", ["Say what is wrong first, then click “Reject”", "何が違うかを書いてから「不合格」を押してください"]],
  ["写一句哪里不对，AI 才知道怎么改", ["Say what is wrong so the AI knows what to fix", "何が違うかを書くと、AI が直し方を判断できます"]],
  ["已记录「{d}」", ["Recorded “{d}”", "「{d}」を記録しました"]],
  ["，已让「{x}」接着处理", [". “{x}” will follow up", "。「{x}」が続けて処理します"]],
  ["、", [", ", "、"]],
  ["已创建「{x}」", ["Created “{x}”", "「{x}」を作成しました"]],
  ["已开始，稍等几秒就能看到过程", ["Started. The progress shows in a few seconds.", "開始しました。数秒で経過が表示されます"]],
  ["已经在跑或在排队了", ["Already running or queued", "すでに実行中か待機中です"]],
  ["已暂停此任务", ["Task paused", "タスクを一時停止しました"]],
  ["已恢复", ["Resumed", "再開しました"]],
  ["已保存", ["Saved", "保存しました"]],
  ["这份内容在别处被改过", ["Changed elsewhere", "ほかで変更されています"]],
  ["你开始修改后，「{x}」被别的程序改过了。用你的版本覆盖它，还是放弃你的修改、改用存着的版本？", ["“{x}” was changed by another program after you started editing. Overwrite it with your version, or drop your changes and keep the stored version?", "編集を始めたあとで「{x}」がほかのプログラムに変更されました。自分の版で上書きしますか、それとも変更を捨てて保存されている版にしますか？"]],
  ["用存着的版本", ["Keep stored version", "保存されている版にする"]],
  ["用我的版本覆盖", ["Overwrite with mine", "自分の版で上書き"]],
  ["这个任务已经不在了（被删除或改了 ID），什么都没做；你写的内容还留在这里。", ["This task is no longer there (deleted, or its ID changed). Nothing was done; what you typed is still here.", "このタスクはもうありません（削除されたか ID が変わりました）。何もしていません。入力した内容はここに残っています。"]],
  ["这个项目已经不在了（被删除或改了 ID），什么都没做；你写的内容还留在这里。", ["This project is no longer there (deleted, or its ID changed). Nothing was done; what you typed is still here.", "このプロジェクトはもうありません（削除されたか ID が変わりました）。何もしていません。入力した内容はここに残っています。"]],
  ["超时要填 0 或更大的整数（分钟）", ["The time limit must be a whole number of minutes, 0 or more", "タイムアウトは 0 以上の整数（分）で入力してください"]],
  ["没能保存任务顺序：{e}", ["Couldn't save the task order: {e}", "タスクの順序を保存できません：{e}"]],
  ["删除任务「{x}」？可在回收站恢复。", ["Delete task “{x}”? You can restore it from Trash.", "タスク「{x}」を削除しますか？ゴミ箱から復元できます。"]],
  ["已删除，可在回收站恢复", ["Deleted. You can restore it from Trash.", "削除しました。ゴミ箱から復元できます"]],
  ["已恢复「{x}」", ["Restored “{x}”", "「{x}」を復元しました"]],
  ["彻底删除「{x}」？删了就找不回来了。", ["Delete “{x}” forever? This can't be undone.", "「{x}」を完全に削除しますか？元に戻せません。"]],
  ["已彻底删除", ["Deleted forever", "完全に削除しました"]],
  ["清空回收站（{n} 个）？删了就找不回来了。", ["Empty trash ({n} items)? This can't be undone.", "ゴミ箱を空にしますか（{n} 件）？元に戻せません。"]],
  ["回收站已清空", ["Trash emptied", "ゴミ箱を空にしました"]],
  ["删除项目「{x}」？可在回收站恢复。", ["Delete project “{x}”? You can restore it from Trash.", "プロジェクト「{x}」を削除しますか？ゴミ箱から復元できます。"]],
  ["选择工作区文件夹", ["Choose the workspace folder", "ワークスペースのフォルダーを選択"]],
  ["已切换工作区", ["Workspace changed", "ワークスペースを切り替えました"]],
  ["已打开人工验收", ["Review in Hollin is on", "Hollin での検収をオンにしました"]],
  ["已关闭人工验收，改在原平台验收", ["Review in Hollin is off. Review on the original platform.", "Hollin での検収をオフにしました。元のプラットフォームで検収します"]],
  ["自动运行已打开", ["Auto-run is on", "自動実行をオンにしました"]],
  ["自动运行已暂停", ["Auto-run is paused", "自動実行を一時停止しました"]],
  ["已开始", ["Started", "開始しました"]],
  ["编辑任务内容", ["Edit task", "タスク内容を編集"]],
  ["删除任务…", ["Delete task…", "タスクを削除…"]],
  ["已停止并暂停，要继续点「恢复此任务」", ["Stopped and paused. Click “Resume task” to continue.", "停止して一時停止しました。続けるには「タスクを再開」を押してください"]],
  ["已停止，但没能暂停：{e}", ["Stopped, but the task could not be paused: {e}", "停止しましたが、タスクを一時停止できませんでした：{e}"]],
  // Account editor
  ["地址", ["Address", "アドレス"]],
  ["https://github.com/org/repo.git 或 http://git.example.com/team/repo.git", ["https://github.com/org/repo.git or http://git.example.com/team/repo.git", "https://github.com/org/repo.git または http://git.example.com/team/repo.git"]],
  ["用户名", ["Username", "ユーザー名"]],
  ["仓库地址", ["Repository address", "リポジトリのアドレス"]],
  ["主机", ["Host", "ホスト"]],
  ["端口", ["Port", "ポート"]],
  ["用户", ["User", "ユーザー"]],
  ["变量名", ["Variable name", "変数名"]],
  ["令牌或密码", ["Token or password", "トークンまたはパスワード"]],
  ["密码", ["Password", "パスワード"]],
  ["密码或私钥（整段粘贴）", ["Password or private key (paste it whole)", "パスワードまたは秘密鍵（全体を貼り付け）"]],
  ["值", ["Values", "値"]],
  ["每行一个：变量名=值", ["One per line: NAME=value", "1 行に 1 つ：変数名=値"]],
  ["SSH 服务器", ["SSH server", "SSH サーバー"]],
  ["已保存，不改就留空", ["Saved; leave empty to keep it", "保存済み。変えないなら空のままにします"]],
  ["账号", ["Account", "アカウント"]],
  ["新账号", ["New account", "新しいアカウント"]],
  ["修改账号", ["Edit account", "アカウントを編集"]],
  ["名字", ["Name", "名前"]],
  ["例如 公司 GitLab", ["e.g. Company GitLab", "例：社内 GitLab"]],
  ["用途", ["Purpose", "用途"]],
  ["例如 云梯报表内部源码（会告诉 AI）", ["e.g. internal source for our report tool (told to the AI)", "例：社内レポートツールのソース（AI に伝えます）"]],
  ["删除账号「{x}」？", ["Delete account “{x}”?", "アカウント「{x}」を削除しますか？"]],
  ["已删除", ["Deleted", "削除しました"]],
  // Update notice
  ["有新版本 {v}", ["Version {v} is available", "新しいバージョン {v}"]],
  ["当前 {v} · 点这里下载", ["You have {v} · click to download", "現在 {v} · クリックでダウンロード"]],
  ["更新内容：", ["What's new:", "更新内容："]],
  // Template texts
  ["每 30 分钟", ["every 30 min", "30 分ごと"]],
  ["每 10 分钟", ["every 10 min", "10 分ごと"]],
  ["检查 项目说明 里各开源仓库在 GitHub 上新的 issue（用 gh），先分析、能重现的先重现。\n- 修复发布后在 issue 下回复已修复的版本，请对方验收。\n- 处理报告用邮件发给负责人（写上发件邮箱和收件人）。\n- 验收通过后关闭 issue。", ["Check new GitHub issues in the open-source repos listed in the project descriptions (use gh). Analyze first, and reproduce what can be reproduced.\n- After fixing and releasing, reply on the issue with the fixed version and ask the reporter to verify.\n- Email the report to the owner (give the sender and recipient addresses).\n- Close the issue once it's verified.", "プロジェクト説明にあるオープンソースリポジトリの GitHub の新しい issue を確認します（gh を使う）。まず分析し、再現できるものは再現します。\n- 修正してリリースしたら、修正したバージョンを issue に返信し、報告者に確認を頼みます。\n- 処理報告は担当者にメールします（送信元と宛先を書く）。\n- 確認できたら issue をクローズします。"]],
  ["处理 Teambition 项目「自动化任务」里未完成的任务（用 teambition 命令行）。\n- 任务标题以 [仓库名] 开头，按 项目说明 找到代码；判断不了就在任务下评论「需要人工」。\n- 直接修改、测试、发布上线，在任务下评论改了什么和版本号，并 @ 任务创建人验收。\n- 验收通过后把任务改成「已解决」。", ["Handle unfinished tasks in the Teambition project “Automation” (use the teambition CLI).\n- Task titles start with [repo name]; find the code from the project descriptions. If unsure, comment “needs a human” on the task.\n- Fix, test and release directly, then comment what changed and the version, and @ the task creator to verify.\n- Mark the task “Resolved” once it's verified.", "Teambition プロジェクト「自動化タスク」の未完了タスクを処理します（teambition コマンドを使う）。\n- タスク名は [リポジトリ名] で始まります。プロジェクト説明からコードを探し、判断できないときはタスクに「人の対応が必要」とコメントします。\n- そのまま修正・テスト・リリースし、何を変えたかとバージョンをコメントして、作成者を @ して確認を頼みます。\n- 確認できたらタスクを「解決済み」にします。"]],
  // Default sheet options
  ["同意做", ["Approve", "承認"]],
  ["不做", ["Decline", "やらない"]],
  ["通过", ["Accept", "合格"]],
  ["不通过", ["Reject", "不合格"]],
  // Folder button wording outside Windows and macOS
  ["在文件管理器中打开", ["Open in file manager", "ファイルマネージャーで開く"]],
  // The same Chinese words in another sense: the editor's time limit (not the run's
  // outcome), and a single task or project (not the navigation's groups)
  ["超时", ["Time limit", "制限時間"], "limit"],
  ["任务", ["Task", "タスク"], "one"],
  ["项目", ["Project", "プロジェクト"], "one"],
];

// The table key of a text said in a named place.
function placeKey(text, place) {
  return place ? place + "\u0004" + text : text;
}

// Null-prototype tables: a text such as "constructor" or "__proto__" arriving from a
// sheet file must never find an inherited property.
const I18N = (() => {
  const en = Object.create(null);
  const ja = Object.create(null);
  for (const [key, [e, j], place] of DICT) {
    const k = placeKey(key, place);
    en[k] = e;
    ja[k] = j;
  }
  const tables = Object.create(null);
  tables.en = en;
  tables.ja = ja;
  return Object.freeze(tables);
})();

function setLang(code) {
  LANG = code === "en" || code === "ja" ? code : "zh";
  LOCALE = LOCALES[LANG];
  if (typeof document !== "undefined" && document.documentElement) {
    document.documentElement.lang = LOCALE;
  }
}

// Looks the text up in the page's language (the row of the named place first, when
// one is given), then fills {name} placeholders at every occurrence. split/join keeps
// the values literal: no "$&" or "$1" expansion.
function t(text, values, place) {
  const key = text === null || text === undefined ? "" : String(text);
  let out = key;
  if (LANG !== "zh" && Object.hasOwn(I18N, LANG)) {
    const table = I18N[LANG];
    const own = placeKey(key, place);
    if (place && Object.hasOwn(table, own) && table[own] !== "") out = table[own];
    else if (Object.hasOwn(table, key) && table[key] !== "") out = table[key];
  }
  if (values) {
    for (const name of Object.keys(values)) {
      out = out.split("{" + name + "}").join(String(values[name]));
    }
  }
  return out;
}

// The fixed texts of the page skeleton, set as plain text.
function applyStatic() {
  const put = (el, text) => {
    if (el) el.textContent = text;
  };
  put(document.getElementById("autoLabel"), t("自动运行"));
  put(document.getElementById("autoSub"), t("按各任务的定时执行"));
  const brand = document.getElementById("brand");
  if (brand) {
    put(brand.querySelector("small"), t("林舟 · 自动写代码机器人"));
    brand.title = t("设置");
  }
}
