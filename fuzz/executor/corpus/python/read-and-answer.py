content = read_file(path="src/main.py")
lines = content.split("\n")
todo = [l.strip() for l in lines if "TODO" in l]
print(f"{len(todo)} TODO lines")
final_answer("\n".join(todo[:10]), status="done")
