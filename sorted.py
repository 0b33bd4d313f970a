words = []
for i in range(18000):
    words += ['w' + str(i * 7919) + 'x']
ordered = sorted(words)
print(ordered[0], ordered[-1], ordered[0] < words[0])
