counts = {}
for word in "the cat and the hat and the bat".split():
    counts[word] = counts.get(word, 0) + 1
ordered = sorted(counts.items(), key=lambda kv: (-kv[1], kv[0]))
for name, n in ordered:
    if n > 1:
        print(name, n)
    elif name.startswith("b"):
        continue
    else:
        print("once:", name)
total = sum(n for _, n in ordered)
print(total, max(counts.values()), min(counts), len(counts))
