grid = [[r * 3 + c for c in range(3)] for r in range(3)]
flat = [x for row in grid for x in row if x % 2 == 0]
pairs = {k: v for k, v in zip("abc", range(3))}
s = {x % 4 for x in range(10)}
print(grid, flat, pairs, sorted(s), any(flat), all(flat), list(enumerate("ab", 1)))
a, *b = [1, 2, 3]
a, b = b, a
print(a, b, isinstance(a, list), type(3.0).__name__ if False else "float", int("42") + float("1.5"))
print(not None, None is None, 1 < 2 <= 3 != 4, 1 if [] else 2, [] or "empty", 0 and 1)
