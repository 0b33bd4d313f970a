def area(w, h=2, *rest, **opts):
    if w < 0:
        raise ValueError("negative width")
    return w * h

results = []
for w in [3, -1, 2.5]:
    try:
        results.append(area(w, h=4))
    except ValueError as e:
        results.append(str(e))
    finally:
        pass
print(results)
x = 10 // 3, 10 % 3, 2 ** 10, -7 // 2, 7 / 2, abs(-3), round(2.675, 2)
print(x)
assert len(results) == 3
