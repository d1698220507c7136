"""Character error rate of recognised text, shared by the text recognition benchmarks.

Code points are compared with white space removed and full-width ASCII forms folded to ASCII, so
"：" and ":" are one mark; the rate is the edit distance over the expected length, and a line not
returned counts fully.
"""


def norm(s):
    """The code points of `s` that are scored: no white space, full-width ASCII folded."""
    out = []
    for c in s:
        o = ord(c)
        if 0xFF01 <= o <= 0xFF5E:
            c = chr(o - 0xFEE0)
        if not c.isspace():
            out.append(c)
    return out


def cer(expected, actual):
    """Edit distance between the scored code points over the expected count (not empty)."""
    a, b = norm(expected), norm(actual)
    row = list(range(len(b) + 1))
    for i in range(1, len(a) + 1):
        diag, row[0] = row[0], i
        for j in range(1, len(b) + 1):
            diag, row[j] = row[j], min(row[j] + 1, row[j - 1] + 1, diag + (a[i - 1] != b[j - 1]))
    return row[len(b)] / len(a)
