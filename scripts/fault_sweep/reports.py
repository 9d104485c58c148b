"""The failure reports the program writes on standard output, read back."""

import re

# Run-time error texts, as the user reads them; the program writes them in Shift-JIS.
_ERROR_TEXTS = {
    2: "構文に誤りがあります(ERR=2)",
    5: "引数が許される範囲ではありません(ERR=5)",
    6: "計算結果がオーバーフローしました(ERR=6)",
    7: "メモリが足りません(ERR=7)",
    11: "0 で除算しました(ERR=11)",
    13: "変数,式の型が一致しません(ERR=13)",
    14: "文字領域が足りません(ERR=14)",
    16: "文字式が複雑すぎます(ERR=16)",
    24: "デバイスから応答がありません(ERR=24)",
    25: "デバイスが異常です(ERR=25)",
    27: "用紙がありません(ERR=27)",
    52: "ファイル名\uff65ファイル番号が不適切です(ERR=52)",
    53: "ファイルが見つかりません(ERR=53)",
    54: "ファイルモードが不適切です(ERR=54)",
    55: "既に OPEN されています(ERR=55)",
    57: "I/O デバイス に異常があります(ERR=57)",
    58: "既にファイルが存在します(ERR=58)",
    61: "ディスクに書き込むスペースがありません(ERR=61)",
    62: "ファイルの終わりに達しました(ERR=62)",
    64: "ファイル名が不適切です(ERR=64)",
    67: "ファイルが多すぎます(ERR=67)",
    68: "デバイスが準備されていません(ERR=68)",
    70: "ファイル\uff65ディスクが書き込み禁止です(ERR=70)",
    71: "ディスクが準備されていません(ERR=71)",
    72: "ディスクが異常です(ERR=72)",
    74: "ディスク間での名前の変更はできません(ERR=74)",
    75: "パス名が不適切です(ERR=75)",
    76: "パス名が見つかりません(ERR=76)",
}
_STARTUP_TEXTS = ("MS-DOS 2.10 以降が必要です", "メモリが足りません")

# What a failed file request can end in once the errno has been turned into a DOS
# code or a critical error; anything else after an injected errno is a fault.
FILE_FAILURE_NUMBERS = frozenset({5, 7, 24, 25, 53, 57, 58, 61, 64, 67, 68, 70, 71, 72, 75, 76})

_REPORT = re.compile(
    rb"\r\n(?P<text>[^\r\n]*)\r\nmodule=TAMBRIOL at address [0-9A-F]{4}:[0-9A-F]{4}\r\n")
_STARTUP_REPORT = re.compile(rb"\r\n(?P<text>[^\r\n]*)\r\n")


def error_text(number):
    return _ERROR_TEXTS[number].encode("cp932")


def parse_reports(output):
    """The numbers of the run-time error reports that make up `output`, in order, or
    None when the output holds anything else (a wrong text, a stray byte)."""
    numbers = []
    position = 0
    while position < len(output):
        match = _REPORT.match(output, position)
        if not match:
            return None
        text = match.group("text")
        number = next((n for n in _ERROR_TEXTS if error_text(n) == text), None)
        if number is None:
            return None
        numbers.append(number)
        position = match.end()
    return numbers


def is_startup_report(output):
    match = _STARTUP_REPORT.fullmatch(output)
    return bool(match) and match.group("text") in {t.encode("cp932") for t in _STARTUP_TEXTS}
