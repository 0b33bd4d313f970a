files = list_files(path=".", recursive=True)
i = 0
while i < 3:
    i += 1
    if i == 2:
        break
else:
    print("no break")
result = run_bash(command="ls -la | head -5")
data = {"files": files, "n": i, "nested": {"list": [1, [2, [3]]], "t": (1, 2)}}
print(data["nested"]["list"][1][1][0], "n" in data, [k for k in data])
write_file(path="out.txt", content=str(data))
final_answer(answer=f"wrote {len(str(data))} chars")
